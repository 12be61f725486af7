// The files of the workbench's page, built into the tool (page/): nothing
// else is ever served, and nothing is fetched from elsewhere.
#pragma once

#include <cstddef>
#include <vector>

namespace korvanectl::serve {

struct PageFile {
  const char* route;  // "/", "/panel.js"
  const char* type;   // its media type
  const char* text;
  std::size_t size;
};

const std::vector<PageFile>& PageFiles();

}  // namespace korvanectl::serve
