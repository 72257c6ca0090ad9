#pragma once

#include <functional>
#include <memory>

class TMainForm;

// Shows the window the factory makes, runs the UI message loop until it closes, and lets workers
// still finishing close their files before the program ends. An error that escapes start-up shows
// the standard error box. Returns the program's exit code.
int RunMainWindow(const std::function<std::unique_ptr<TMainForm>()>& createWindow);
