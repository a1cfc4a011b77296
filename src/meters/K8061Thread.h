#pragma once
// The polling thread of up to eight K8061 boards (card addresses 0..7). Per board it reads the
// eight analog and eight digital inputs into the board's block of 33 channel records and writes
// the eight analog outputs, the PWM output and the eight digital outputs from the values the
// grid puts there.
//
// Records of a block: 0..7 analog inputs; 8..15 analog outputs and 16 the PWM output
// (anValue[1]); 17..24 digital inputs; 25..32 digital outputs (anValue[1] == 1: on).

#include "meters/K8061Api.h"
#include "meters/UsbIoBoards.h"

constexpr int kK8061Boards = 8;
constexpr int kK8061BlockRecords = 33;

// The backend is ready (libusb, or the api a test installed): 1, else 0.
int LoadK8061Dll();
void UnloadK8061Dll();
// 1 while the backend is ready (LoadK8061Dll succeeded and nothing unloaded it), else 0.
int IsK8061DllLoaded();
// Installs the api the thread uses (null: libusb). Only while no thread runs.
void SetK8061Api(IK8061Api* api);

// Channels 32..63 are bits of the second mask word, 0..31 of the first (board 0..7, else 0).
int IsK8061ChannelEnabled(int board, int channel);

// The thread procedure: returns 8061 when it ends. Runs until gTVS.bStop is set.
int K8061_ThreadProc(IK8061Api& api, const SBoardHost& host);

// Starts the thread once per process when the backend is ready: 1 started, else 0.
int StartK8061();
void JoinK8061Thread();
// Frees the channel blocks (program end, after every reader of gTVS.apK8061Nodes has gone).
void FreeK8061Blocks();
