#include "korvel/engine/bounded_read.hpp"

#include <fstream>
#include <system_error>

namespace korvel::engine {

BoundedText readBounded(const std::filesystem::path& file, std::size_t limit) {
  BoundedText out;
  std::error_code ec;
  // A regular file tells its size up front; devices and pipes are read up to the bound.
  if (const auto size = std::filesystem::file_size(file, ec); !ec && size > limit) {
    out.fault = BoundedText::Fault::TooLarge;
    return out;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in || std::filesystem::is_directory(file, ec)) {
    out.fault = BoundedText::Fault::CannotOpen;
    return out;
  }
  if (!ec) {
    if (const auto size = std::filesystem::file_size(file, ec); !ec) out.text.reserve(static_cast<std::size_t>(size));
  }
  char chunk[1 << 16];
  while (in) {
    in.read(chunk, sizeof chunk);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (out.text.size() + got > limit) {
      out.text.clear();
      out.fault = BoundedText::Fault::TooLarge;
      return out;
    }
    out.text.append(chunk, got);
  }
  if (in.bad()) {
    out.text.clear();
    out.fault = BoundedText::Fault::CannotRead;
  }
  return out;
}

std::string faultText(BoundedText::Fault fault, std::size_t limit, const char* what) {
  switch (fault) {
    case BoundedText::Fault::None: return {};
    case BoundedText::Fault::CannotOpen: return "cannot open the file";
    case BoundedText::Fault::CannotRead: return "cannot read the file";
    case BoundedText::Fault::TooLarge: break;
  }
  const bool mib = limit >= (1u << 20) && limit % (1u << 20) == 0;
  return "larger than " + (mib ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes") +
         " (the limit for " + what + ")";
}

}  // namespace korvel::engine
