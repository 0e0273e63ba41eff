// The desktop shell: GTK window, WebKit view, the app:// and ipc:// schemes, host->page events,
// window operations and dialogs. The only code that touches GTK and WebKit.
#pragma once

#include <functional>
#include <string>

#include "app/config.h"
#include "app/dispatch.h"

namespace vm {

// The one way back to the main thread; safe from any thread.
void post_to_main(std::function<void()> fn);

// Sends a named event to the page; safe from any thread.
void emit_event(const std::string& name, const Json& payload);

using StartupHook = std::function<void()>;

// Builds the application in a fixed registration order, then runs it.
class ShellBuilder {
 public:
  ShellBuilder& plugin(std::string name);
  ShellBuilder& setup(StartupHook hook);
  ShellBuilder& invoke_handler(std::function<Dispatched(Call, const AppHandle&)> handler);
  // Runs the event loop; returns the process exit code, or an error when the shell could not
  // start at all.
  Result<int> run(const AppConfig& config);

 private:
  std::vector<std::string> plugins_;
  StartupHook hook_;
  std::function<Dispatched(Call, const AppHandle&)> handler_;
};

// Keeps the window `main` above others and focused (self-test mode); failures are ignored.
void pin_main_window();

// Brings the window `main` to the front, out of the task bar too: a later start handed over.
void present_main_window();

}  // namespace vm
