#include "SettingsImport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/app/App.h"
#include "core/foundation/GlobalState.h"
#include "core/logfiles/Log.h"
#include "core/platform/Paths.h"
#include "core/settings/RegExport.h"
#include "core/settings/SettingsStore.h"

namespace {

template <std::size_t N> void CopyText(char (&dst)[N], const std::string& src) {
    std::snprintf(dst, N, "%s", src.c_str());
}

// The entry of the import in the event log of the data root the settings name now (made when it
// is missing, as a start would make it); false when there is none.
bool LogImport(const std::string& file, int values, const std::string& error) {
    std::string appData;
    GetSpecialFolderPath(appData, CSIDL_APPDATA);
    const std::string root = ComputeDataRoot(appData, GetAppTextSetting("DATA_PATH"));
    if (CreateDataFolders(root) != 0)
        return false;
    CopyText(gTVS.szData_Path_buffer, root);
    CopyText(gTVS.szExeFolder, std::filesystem::path(GetExePath()).parent_path().string() + "/");
    // An import is no run of the program (one may run meanwhile): its entry stands alone, without
    // the start-up block and the end entries of a run.
    gTVS.dwLogFlags |= LOGFLAG_STARTUP | LOGFLAG_END;
    CLog log;
    const std::string text = values >= 0 ? file : file + " refused: " + error;
    return log.LogMessage(values >= 0 ? "APP" : "ERR", "Settings import.....", text.c_str(), std::max(values, 0)) == 1;
}

} // namespace

int ImportSettingsCommand(const std::string& file, bool service) {
    const std::string store = OpenProgramSettings(service);
    std::string error;
    int values = -1;
    if (store.empty() || Settings().IsReadOnly())
        error = "the settings store " + (store.empty() ? SettingsFilePath(ChooseSettingsScope(service)) : store) +
                " cannot be written";
    else
        values = ImportRegFile(Settings(), file, &error);
    if (!LogImport(file, values, error))
        std::fprintf(stderr, "tarvelinnet: the event log could not be written\n");
    SetSettingsStore(nullptr); // closed before the end
    if (values < 0) {
        std::fprintf(stderr, "tarvelinnet: settings import of %s refused: %s\n", file.c_str(), error.c_str());
        return EXIT_FAILURE;
    }
    std::fprintf(stderr, "tarvelinnet: %d settings imported from %s into %s\n", values, file.c_str(), store.c_str());
    return EXIT_SUCCESS;
}
