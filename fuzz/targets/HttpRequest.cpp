// Whole request heads as a browser or script sends them: the request line, the headers, the
// query keys, ".get?"/".set?" queries and the path resolution below the served folders. The
// server answers from a data root of the fuzz run's own with a grid content that has two rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzFolder.h"
#include "core/foundation/GlobalState.h"
#include "web/server/HttpServer.h"

namespace {

class CFuzzContent : public IWebContent {
public:
    int ExportList(int, int, std::string& output) override {
        output = "<html></html>";
        return 1;
    }
    int GetValueByName(const std::string& pattern, bool, std::string& out) override {
        if (pattern.rfind("Temp", 0) != 0)
            return 0;
        out = "21.5";
        return 1;
    }
    int SetControllableItems(const std::string&, int, const std::string&, const std::function<bool()>&) override {
        return 1;
    }
};

class CFuzzServer : public CHTTPServer {
public:
    using CHTTPServer::IsRequestComplete;
    using CHTTPServer::ProcessRequest;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = FuzzFolder();
    std::snprintf(gTVS.szData_Path_buffer, sizeof gTVS.szData_Path_buffer, "%s/", root.c_str());
    for (const char* folder : {"Protocol", "Images", "Web", "Data"})
        std::filesystem::create_directories(root + "/" + folder);
    std::ofstream(root + "/Web/index.htm") << "<html>index</html>";
    std::ofstream(root + "/Images/a.png") << "png";
    std::ofstream(root + "/secret.txt") << "outside the served folders";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CFuzzContent content;
    static CFuzzServer server;
    static const bool bound = (server.SetListCtrl(&content), true);
    (void)bound;
    const std::string request(reinterpret_cast<const char*>(data), size);
    SConnectionInfo connection;
    connection.strAddress = "127.  0.  0.  1";
    connection.nAddress = 0x7F000001;
    server.IsRequestComplete(request);
    std::string answer;
    int keepAlive = 0;
    server.ProcessRequest(request, answer, keepAlive, connection);
    if (answer.find("outside the served folders") != std::string::npos)
        __builtin_trap(); // a file outside the served folders was served
    return 0;
}
