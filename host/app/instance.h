// One running program per data folder. Two programs on one folder would each save the same
// drafts and folders.json from their own memory and undo each other's work; so a second start
// hands over to the running program (its window comes to the front) and ends. Programs with data
// folders of their own (parallel test runs) run side by side.
#pragma once

#include <functional>
#include <string>

namespace vm {

enum class Claim {
  // This process runs the program for its data folder.
  kFirst,
  // The running program of this data folder was asked to show its window.
  kHandedOver,
  // A running program holds the data folder but cannot be reached (another session).
  kBusy,
  // The running program of this data folder is on this bus but does not answer (stopped, hung).
  kNoAnswer,
};

// Called first at start, before anything in the data folder is read or written. In the first
// program, `on_activate` runs on the main loop each time a later start hands over.
Claim claim_data_folder(std::function<void()> on_activate);

// The name under which the program of `data_dir` answers on the session bus.
std::string instance_app_id(const std::string& data_dir);

}  // namespace vm
