#pragma once
// Every component type of the game (and the engine's), registered by the
// names templates use. The program calls it at start and the test harness
// for each test engine, before anything is built from a template; calling it
// again changes nothing.

void RegisterGameComponents();
