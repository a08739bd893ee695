// XMP parse time of large packets next to a parse of the same bytes by Expat alone, which is the
// floor any parse built on it can reach. Usage: xmp_parse_bench (no arguments; the packets are
// made in memory). Prints, per packet size, the best of a few runs of each and their ratio.
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "xmpcore/XMPMeta.hpp"

namespace {

constexpr int kRuns = 5;

// One schema holding `count` simple properties, about 124 bytes each, as a camera or a
// catalogue writes them when every field is its own property.
std::string MakePacket(size_t count) {
  std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:bench=\"http://ns.example.com/bench/1.0/\">\n";
  char line[200];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line,
                  "   <bench:field%06zu>value %06zu of a field written by the catalogue's "
                  "nightly export run</bench:field%06zu>\n",
                  i, i, i);
    packet += line;
  }
  packet += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return packet;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Run>
double Best(Run&& run) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, Seconds(start));
  }
  return best;
}

// Expat with handlers that only count, so that its own scanning is all that is measured.
size_t ExpatOnly(const std::string& packet) {
  size_t events = 0;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '@');
  XML_SetUserData(parser, &events);
  XML_SetElementHandler(
      parser, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<size_t*>(data); },
      [](void* data, const XML_Char*) { ++*static_cast<size_t*>(data); });
  XML_SetCharacterDataHandler(
      parser, [](void* data, const XML_Char*, int) { ++*static_cast<size_t*>(data); });
  if (XML_Parse(parser, packet.data(), static_cast<int>(packet.size()), 1) != XML_STATUS_OK) {
    events = 0;
  }
  XML_ParserFree(parser);
  return events;
}

}  // namespace

int main() {
  XMPMeta::InitializeCore();
  std::printf("%-10s %10s %10s %12s %10s %8s\n", "packet", "properties", "ours (s)", "Expat (s)",
              "ratio", "");
  for (const size_t count : {2000, 10000, 50000}) {
    const std::string packet = MakePacket(count);
    size_t events = 0;
    const double floor = Best([&] { events = ExpatOnly(packet); });
    bool parsed = true;
    const double ours = Best([&] {
      XMPMeta meta;
      try {
        meta.ParsePacketText(packet.data(), static_cast<XMP_StringLen>(packet.size()), 0);
      } catch (const XMP_Error&) {
        parsed = false;
      }
    });
    std::printf("%7.2f MB %10zu %10.3f %12.4f %9.1fx %s\n", packet.size() / 1e6, count, ours, floor,
                ours / floor, parsed && events != 0 ? "" : "(failed)");
  }
}
