#include "facade/KorvaneLogger.h"

ILogger::~ILogger() = default;

void KorvaneLogger::Log(unsigned char level, const std::wstring& message) {
  if (inner != nullptr) inner->Log(level, message);
}
