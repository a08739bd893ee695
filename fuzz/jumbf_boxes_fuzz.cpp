// Any bytes either fail to read or give a tree that writes itself out, reads back and writes out
// the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "c2pa/jumbf/boxes.hpp"

namespace {

std::vector<std::uint8_t> write(const c2pa::jumbf::JumbfSuperBox& box) {
  std::vector<std::uint8_t> out;
  c2pa::jumbf::VectorSink sink(out);
  if (!box.write_box(sink)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  c2pa::jumbf::Cursor cursor(std::span(data, size));
  auto tree = c2pa::jumbf::read_superbox(cursor);
  if (!tree) return 0;
  if (cursor.position() > size) std::abort();
  auto first = write(*tree);
  c2pa::jumbf::Cursor again(first);
  auto reread = c2pa::jumbf::read_superbox(again);
  if (!reread || again.position() != first.size() || write(*reread) != first) std::abort();
  return 0;
}
