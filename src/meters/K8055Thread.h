#pragma once
// The polling thread of up to four K8055 boards (card addresses 0..3). Per board it reads the
// two analog inputs, the five digital inputs and the two pulse counters into the board's block
// of 19 channel records, turns the counter readings into pulses per minute, and writes the two
// analog and eight digital outputs from the values the grid puts into the same records.
//
// Records of a block: 0, 1 analog inputs; 2, 3 analog outputs (anValue[1]); 4, 5 counters
// (anValue[0] rate x dFactor, anShown[0] count, ring in anValue/anShown[1..4], next ring
// position in nCounterState, dOffset not 0 = reset request); 6..10 digital inputs; 11..18
// digital outputs (anValue[1] == 1: on).

#include "meters/K8055Api.h"
#include "meters/UsbIoBoards.h"

constexpr int kK8055Boards = 4;
constexpr int kK8055BlockRecords = 19;

// The backend is ready (hidapi, or the api a test installed): 1, else 0.
int LoadK8055Dll();
// Closes the boards when board 0 is open and releases the backend.
void UnloadK8055Dll();
// 1 while the backend is ready (LoadK8055Dll succeeded and nothing unloaded it), else 0.
int IsK8055DllLoaded();
// Installs the api the thread uses (null: hidapi). Only while no thread runs.
void SetK8055Api(IK8055Api* api);

// 1 when bit (channel mod 32) of the board's channel mask is set (board 0..3, else 0).
int IsK8055ChannelEnabled(int board, int channel);

// The thread procedure: returns 8055 when it ends. Runs until gTVS.bStop is set.
int K8055_ThreadProc(IK8055Api& api, const SBoardHost& host);

// Starts the thread once per process when the backend is ready: 1 started, else 0.
int StartK8055();
// After the stop flag was set: joins the thread. FreeK8055Blocks frees the channel blocks
// (program end, after every reader of gTVS.apK8055Nodes has gone).
void JoinK8055Thread();
void FreeK8055Blocks();
