// A machine file's text parsed into its document, refusing what JSON leaves
// undefined (a member given twice) and nesting far past any machine file's.
#pragma once

#include <string>

#include "FileValues.h"

namespace winsim::detail {

// The document of `text`, in the order its author wrote it. Throws
// FileProblem: with a line and column for text that is not JSON or nests
// deeper than 256 arrays and objects, with the member's pointer for a
// duplicate.
Json ParseDocument(const std::string& text);

}  // namespace winsim::detail
