#pragma once
// What the remote command interpreter offers to the limit alarms: the row an alarm belongs to,
// and the runner of an alarm's command text.

#include <compare>
#include <string>

// The row an alarm belongs to.
struct SAlarmRowKey {
    int nCategory = -1;
    int nGroup = 0;
    int nNode = 0;
    int nChannel = 0;
    auto operator<=>(const SAlarmRowKey&) const = default;
};

// The remote command interpreter of the phone subsystem, as the alarm uses it: runs the
// commands of text (separated by ';'); row, node, source and value as the interpreter takes
// them, key = the row whose done bit a failed command sets. Returns the interpreter's result.
class IAlarmCommandRunner {
public:
    virtual ~IAlarmCommandRunner() = default;
    virtual int ExecuteCommandText(const std::string& text, int row, int node, int source, int value,
                                   const SAlarmRowKey& key) = 0;
};
