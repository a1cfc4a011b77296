#pragma once
// CXmlWriter: the streaming writer of the program's KML documents. The document is built in
// one process-wide buffer (g_XmlDoc) and packed by CloseToKmz into a ZIP archive at the target
// path, as the ".kml" entry, optionally after the pictures the document refers to.
//
// One document exists at a time: Open succeeds for one caller (across threads) while the
// document is idle, and only the writer object that opened it appends; the other writers'
// calls do nothing. CloseToKmz always ends the document; so does destroying its writer
// without it (then nothing is written).
//
// Element texts and attribute values are escaped (& < > " ') and control characters are
// dropped; WriteLine and WriteElementRaw write their text unchanged, for the fixed texts that
// carry markup.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/foundation/MarkupEscape.h"

class CXmlWriter {
public:
    CXmlWriter() = default;
    ~CXmlWriter();
    CXmlWriter(const CXmlWriter&) = delete;
    CXmlWriter& operator=(const CXmlWriter&) = delete;

    // 1 when this writer now owns the document, 0 while another document is in progress.
    [[nodiscard]] int Open(const std::string& path);
    // Queues an attribute for the next element; attributes come out in reverse order.
    void AddAttribute(const std::string& name, const std::string& value);
    void OpenElement(const std::string& name);
    void WriteElement(const std::string& name, const std::string& text);
    // WriteElement with the text unchanged.
    void WriteElementRaw(const std::string& name, const std::string& text);
    void WriteLine(const std::string& text);
    void CloseElement();
    // Closes what is open and writes the archive (pictures when the flag is above 0). 1 when
    // the archive was created, every entry added and the archive closed; 0 otherwise. The
    // document is idle afterwards in every case.
    int CloseToKmz(int pictures);

private:
    void Tag(const std::string& name);
    void Append(const std::string& piece);

    std::vector<std::string> m_attributes; // value, name, value, name, ...
    std::int32_t m_depth = 0;
    std::deque<std::string> m_open;
    bool m_owner = false;
};

// A CDATA section holding text; every "]]>" inside is split across two sections, so the text
// cannot end the section early.
std::string XmlCData(const std::string& text);

// Ends any document in progress without writing it (start-up clears the writer's state).
void ResetXmlDocument();
// True while no document is in progress.
bool XmlDocumentIdle();
// The document bytes written so far (tests).
std::string XmlDocumentForTest();
// The capacity of the document buffer (grows in steps of 524,288 bytes).
std::uint32_t XmlDocumentCapacity();

// Picture entries of a KMZ with pictures, in their order: "TLN.png" (the logo, drawn and
// encoded here) and the built-in pictures 820, 821 and 823.
struct SKmzEntry {
    std::string strName;
    std::string data;
};
std::vector<SKmzEntry> KmzPictureEntries();
// The logo as an interlaced PNG whose white is transparent.
std::string LogoPng();
// Writes a ZIP archive of the entries (all deflated, fixed time stamps) under a temporary name
// and renames it over path; false on failure.
[[nodiscard]] bool WriteZipArchive(const std::string& path, const std::vector<SKmzEntry>& entries);
