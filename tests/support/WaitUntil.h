#pragma once
// Polls a condition until it holds, against hangs only: false after timeoutMs.

#include <functional>

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);
