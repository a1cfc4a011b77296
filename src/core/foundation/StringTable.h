#pragma once
// The program's texts by string id. The German texts are compiled in (data/strings/*.tsv, rows
// "id<TAB>text"); a language module can lay a table of another language over them. A text is
// looked up in the loaded language first, then in the German table.
//
// Row format: decimal id, one TAB, the text in UTF-8. In the text "\n", "\t" and "\\" stand
// for a line break, a TAB and a backslash. Empty lines and lines starting with '#' are skipped.

#include <map>
#include <string>
#include <string_view>

// The text of a string id; an empty text when no table has it.
std::string Str(int id);

// True when a table has the id.
bool HasStr(int id);

class CStringTable {
public:
    // Parses rows as described above. Returns the number of rows taken; malformed rows are
    // skipped and counted in *pBadRows when given.
    int Parse(std::string_view text, int* pBadRows = nullptr);
    const std::string* Find(int id) const;
    std::size_t Size() const { return m_texts.size(); }
    void Clear() { m_texts.clear(); }

private:
    std::map<int, std::string> m_texts;
};

// The compiled-in German table.
const CStringTable& BuiltinStrings();

// Lays a language table over the German one (an empty table removes it). Meant for start-up,
// before other threads run.
void SetLanguageStrings(CStringTable table);
