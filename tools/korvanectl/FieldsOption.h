// A layout named on the command line (--layout FILE): read and checked
// before the machine is touched, applied to the block of the module and
// parameter it was written for, and its fields shown as text or JSON.
#pragma once

#include <string>
#include <vector>

#include "Errors.h"
#include "Output.h"
#include "layout/Layout.h"
#include "layout/Values.h"

namespace korvanectl {

// The layout in `file`. Throws UsageError naming the file and what is wrong.
layout::Layout ReadLayoutOption(const std::string& file);

// Throws UsageError when the layout names a module or parameter other than
// the one addressed (the module GUID is read from the module path).
void CheckLayoutFor(const layout::Layout& layout, const std::string& file, const std::string& path,
                    const std::string& parameterId);

// "layout 'FILE': what".
UsageError LayoutUsageError(const std::string& file, const std::string& what);

// Runs `apply`, turning a LayoutError into a UsageError naming the file.
template <class Apply>
auto WithLayout(const std::string& file, Apply&& apply) -> decltype(apply()) {
  try {
    return apply();
  } catch (const layout::LayoutError& e) {
    throw LayoutUsageError(file, e.what());
  }
}

// {"name": value, ...}: numbers (integers for whole-number fields), the
// texts "-inf", "inf" and "nan", arrays for fields with a count.
Json FieldsJson(const std::vector<layout::FieldValues>& values);
// One "name = value unit" line per field.
std::string FieldsText(const std::vector<layout::FieldValues>& values);

}  // namespace korvanectl
