#pragma once

// The shutdown request with its time limit given, and a wait for the requests in hand: what
// RequestShutdown does with the rest of the current minute, reachable for tests.

#include <chrono>

// The request is made within timeLeft or not at all; returns at once.
void RequestShutdownWithin(std::chrono::milliseconds timeLeft);

// True once no request is being made or waiting to be made; false if that takes longer than limit.
bool WaitForShutdownRequests(std::chrono::milliseconds limit);
