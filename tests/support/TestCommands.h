#pragma once
// Commands for exercising a FrameworkListener in tests:
//   echo WORD...             200 "argc=N [WORD0] [WORD1] ..."
//   list COUNT SIZE [noise]  COUNT lines 110 of SIZE 'x', then 200 "done";
//                            with "noise", a broadcast 600 "noise" after the first line
//   fail                     400 "failed" with the text of ENOENT appended
//   shout TEXT               broadcasts 600 TEXT, then 200 "shouted"
//   hangup                   closes the connection without a reply

#include "framework/FrameworkListener.h"

class TestCommands {
  public:
    // Registers the commands above on listener.
    static void registerAll(FrameworkListener *listener);
};
