// The one POSIX call the machine-file reader makes that Windows lacks, given
// by the stand-in (Binding.cpp): the absolute form of a path, in malloc'd
// memory, the path's text taken as UTF-8.
#pragma once

extern "C" char* realpath(const char* path, char* resolved);
