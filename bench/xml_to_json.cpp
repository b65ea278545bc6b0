// Conversion of object output to JSON on a ConvertTo-Xml style document.
//   bench_xml_to_json --generate FILE MEGABYTES   writes such a document
//   bench_xml_to_json --convert FILE              converts it once (for timing
//                                                 and peak memory from outside)
//   bench_xml_to_json [benchmark flags]           micro-benchmark on 4 MB
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "src/xmltojson/xmltojson.h"

namespace {

// Appends whole Object elements until the size reaches `bytes`, so the result is slightly larger
// than asked: the size is checked only between objects, and the closing tag comes after the loop.
// The extra 4096 reserved bytes cover that overshoot. With `bytes` 0 the loop never runs, and the
// document is just the declaration, the opening tag and "</Objects>".
std::string Document(std::size_t bytes) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Objects>\r\n";
  doc.reserve(bytes + 4096);
  for (std::size_t i = 0; doc.size() < bytes; ++i) {
    doc += "  <Object Type=\"System.Management.Automation.PSCustomObject\">\r\n";
    doc += "    <Property Name=\"Name\" Type=\"System.String\">process-" + std::to_string(i) +
           "</Property>\r\n";
    doc += "    <Property Name=\"Id\" Type=\"System.Int32\">" + std::to_string(i % 65536) +
           "</Property>\r\n";
    // The escaped ampersand makes the converter decode an entity, and `i % 97` varies the file
    // name without making it longer.
    doc +=
        "    <Property Name=\"Path\" Type=\"System.String\">C:\\Program Files\\App &amp; "
        "Tools\\bin\\tool" +
        std::to_string(i % 97) + ".exe</Property>\r\n";
    // The description holds a CRLF inside the element text, so every object also carries a
    // multi-line value.
    doc +=
        "    <Property Name=\"Description\" Type=\"System.String\">A longer description "
        "text that spans\r\ntwo lines</Property>\r\n";
    doc += "  </Object>\r\n";
  }
  doc += "</Objects>";
  return doc;
}

void BM_ConvertXMLOutput(benchmark::State& state) {
  // 4 << 20 is 4 MiB. The document is built once, outside the timed loop, so each iteration times
  // only the conversion.
  const std::string doc = Document(4 << 20);
  for (auto _ : state) {
    auto json = xmltojson::ConvertXMLOutput(doc);
    benchmark::DoNotOptimize(json);
  }
  // Iterations times the document size lets the library report throughput: 10 iterations of a 4
  // MiB document count as 40 MiB processed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ConvertXMLOutput)->Unit(benchmark::kMillisecond);

int Generate(const char* path, const char* megabytes) {
  // The megabyte count is shifted by 20, so "3" becomes 3145728 bytes; text that atol cannot read
  // gives 0 and an empty Objects element.
  const std::string doc = Document(static_cast<std::size_t>(std::atol(megabytes)) << 20);
  std::ofstream(path, std::ios::binary).write(doc.data(), static_cast<std::streamsize>(doc.size()));
  return 0;
}

int Convert(const char* path) {
  std::string doc;
  {
    // Opening at the end makes tellg return the file size, which sizes the string before a single
    // read from the start.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
      std::cerr << "cannot open " << path << "\n";
      return 2;
    }
    doc.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(doc.data(), static_cast<std::streamsize>(doc.size()));
  }
  // A falsy result is the converter's rejection of the input and exits with 1; a file that cannot
  // be opened exits with 2 instead.
  const auto json = xmltojson::ConvertXMLOutput(doc);
  if (!json) {
    std::cerr << "not XML\n";
    return 1;
  }
  std::cout << "json bytes " << json->size() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each mode needs its exact argument count; every other command line goes to the benchmark
  // library, which reads its own flags.
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) return Generate(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--convert") == 0) return Convert(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
