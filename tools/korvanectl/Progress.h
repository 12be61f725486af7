// Progress of a long run, for the person watching it: one line on standard
// error, rewritten in place and cleared at the end. Shown only when standard
// error is a terminal and neither --json nor --quiet is given, so scripts and
// redirected output never see it.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

#include "Command.h"

namespace korvanectl {

class Progress {
 public:
  // `task` begins each line ("restore", "batch").
  Progress(const Invocation& call, std::string task);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Item `done` + 1 of `total` is under way: `doing` says what it is. Lines
  // come at most ten a second.
  void Show(std::size_t done, std::size_t total, const std::string& doing);
  // What is under way, without counts.
  void Show(const std::string& doing);

 private:
  void Write(const std::string& text);

  std::ostream* err_ = nullptr;  // nothing when progress is not shown
  std::string task_;
  std::size_t shown_ = 0;  // the length of the line on the terminal now
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace korvanectl
