// The two parts of an endpoint's device path that a module path names: the
// device id (the hardware-id field of the device interface path) and the
// endpoint name (the reference string without its last two characters), as in
//   {2}.\\?\hdaudio#func_01&ven_abcd&dev_1234#4&2d51b3a&0&0001#{6994ad04-...}\espeakers
// Shared by the library's discovery, which names modules by them, and by the
// tool, which finds a recorded module's device in a machine file the same way
// (header only, for any character type).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace devicepath {

// The endpoint's registry value (under its Properties key) that holds its
// device path.
inline constexpr const wchar_t* kValueName = L"{233164c8-1b2c-4c7d-bc68-b671687a2567},1";

// The elements between delimiters, as views into `text`, handed one by one to
// `visit(index, element)`, which returns false to stop. Empty elements are
// kept, except that a delimiter at the very end adds none; empty text has none.
template <class Char, class Visit>
void ForEachElement(std::basic_string_view<Char> text, Char delimiter, Visit&& visit) {
  std::size_t start = 0;
  std::size_t index = 0;
  while (start < text.size()) {
    std::size_t end = text.find(delimiter, start);
    if (end == std::basic_string_view<Char>::npos) end = text.size();
    if (!visit(index++, text.substr(start, end - start))) return;
    start = end + 1;
  }
}

template <class Char>
std::vector<std::basic_string_view<Char>> Elements(std::basic_string_view<Char> text, Char delimiter) {
  std::vector<std::basic_string_view<Char>> elements;
  ForEachElement(text, delimiter, [&elements](std::size_t, std::basic_string_view<Char> element) {
    elements.push_back(element);
    return true;
  });
  return elements;
}

// The device id of a device path; empty for text of another shape.
template <class Char>
std::basic_string<Char> DeviceIdOf(std::basic_string_view<Char> path) {
  const auto elements = Elements(path, Char('\\'));
  if (elements.size() != 5) return {};
  const auto fields = Elements(elements[3], Char('#'));
  if (fields.size() != 4) return {};
  return std::basic_string<Char>(fields[1]);
}

// The endpoint name of a device path; empty for text of another shape.
template <class Char>
std::basic_string<Char> EndpointNameOf(std::basic_string_view<Char> path) {
  const auto elements = Elements(path, Char('\\'));
  if (elements.size() != 5) return {};
  const auto name = elements[4];
  return std::basic_string<Char>(name.size() < 2 ? name : name.substr(0, name.size() - 2));
}

}  // namespace devicepath
