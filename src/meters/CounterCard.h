#pragma once
// The counter card on a COM port (one card, slot 0): type detection, the three poll operations of
// the models, the polling thread with its reopen after 20 failed polls, and the users counter
// and lock of the card layer.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/state/NodeInfo.h"
#include "meters/DeviceThreadHost.h"

constexpr int MFC_CHANNELS = 16;
constexpr int MFC_FAILED_POLLS = 20; // polls in a row without an answer before the port is reopened

// What an "iq:" answer of a model reports.
struct SMfcIq {
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    int analogIn[2] = {0, 0};
    int analogOut[2] = {0, 0};
};

// Reads an "iq:" answer of card type 0..2: nothing when it has not the model's length with "OK"
// at its end.
[[nodiscard]] std::optional<SMfcIq> ParseMfcIq(int cardType, std::string_view answer);

// The card model behind an answer to "iq:" after "echo_on:": 0..3, -1 for no card.
int MfcTypeOfAnswer(std::string_view answer);

// A counter answer: the count when it is a clean decimal of 2 to 10 characters (leading white
// space skipped, nothing but the end or a line feed after the digits).
[[nodiscard]] std::optional<std::int32_t> ParseMfcCount(std::string_view answer);

// What the polls keep between two polls of the card.
struct SMfcPollState {
    int cycle = 0;             // 0..8; each counter of a type-2 card is read in one cycle of nine
    int analogOut[2] = {0, 0}; // analog outputs as last reported
};

// Detection on an open port: sends "echo_on:" and "iq:"; the model 0..3, -1 for none.
int DetectMFCCardType(int port);
int DetectMFCCardTypeOn(IDeviceThreadHost& host, int port);

// One poll of a card of type 0 (4 channels of each kind), 1 (8) or 2 on the channel block:
// 1 when it ran to its end, 0 when an answer failed. Holds the card lock while it runs.
int PollMFC4400(int port);
int PollMFC8800(int port);
int PollMFC4422(int port);
int PollMfcCardOn(IDeviceThreadHost& host, int port, int cardType, SNodeInfo* channels, SMfcPollState& state);

// Starts the card thread of slot 0: 1 when started, 0 when it was started already. The first call
// of the process also sets the card layer up (users counter from -1 to 0).
int StartMFCThread(int slot);
// At shut-down: takes one from the users counter; when the last user is gone the layer is taken
// down. 0 when no card was counted or another user came in meanwhile.
int StopMFCThreads();
// The thread; returns the port number.
int MFC_ThreadProc(int port, IDeviceThreadHost& host);
// Joins the card thread (after bStop was set).
void JoinMFCThread();
// Frees the channel block the last card thread left (program end, after the threads were joined).
void FreeMfcChannels();
