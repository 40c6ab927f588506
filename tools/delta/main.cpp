// make_delta: writes the delta between two images.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "delta/maker.h"

namespace delta_maker {
namespace {

struct Arguments {
  std::string source;
  std::string target;
  std::string delta;
  ImageOptions options;
  // Kept in a wider type until run narrows it; the option's check admits only numbers that fit
  // into a byte.
  uint32_t compression_type = 0;
  uint32_t first_chunk = 0;
  uint32_t agent_block_size = 0;
};

// Ties each option to a field of the arguments, so they must outlive the parsing. Nothing is
// filled in until the command line is parsed, and options left out keep the defaults.
void declare(CLI::App& app, Arguments& arguments) {
  const std::map<std::string, StreamKind> kinds = {{"stored", StreamKind::kStored},
                                                   {"lzma", StreamKind::kLzma},
                                                   {"lzma-whole", StreamKind::kLzmaWhole},
                                                   {"deflate", StreamKind::kBlockedDeflate}};
  const std::map<std::string, Code> codes = {{"addresses", Code::kAddresses},
                                             {"thumb", Code::kThumb},
                                             {"arm", Code::kArm},
                                             {"x86", Code::kX86}};
  ImageOptions& options = arguments.options;

  app.add_option("source", arguments.source, "The image in the module")->required();
  app.add_option("target", arguments.target, "The image to be")->required();
  app.add_option("delta", arguments.delta, "The file to write")->required();
  app.add_option("--sector-size", options.sector_size, "A whole number of flash blocks")
      ->capture_default_str();
  app.add_option("--offset", options.offset, "Of the images in their partition");
  app.add_option_function<std::string>(
         "--streams", [&options, kinds](const auto& name) { options.streams = kinds.at(name); },
         "How the delta is compressed")
      ->check(CLI::IsMember(kinds));
  app.add_option_function<std::string>(
         "--code", [&options, codes](const auto& name) { options.code = codes.at(name); },
         "What the engine adjusts in moved code")
      ->check(CLI::IsMember(codes));
  app.add_option("--load-address", options.load_address, "Of the images, for --code addresses");
  app.add_option("--compression-type", arguments.compression_type, "The images are deflated chunks")
      ->check(CLI::IsMember({4, 6, 7, 8, 13, 15, 17, 18}));
  app.add_option("--first-chunk", arguments.first_chunk, "Its offset in a compressed image");
  app.add_option("--agent-record", arguments.agent_block_size,
                 "Put the delta agent's record for this block size in front");
}

// Reads the whole file unchanged. An empty file gives an empty buffer, which passes as a source
// but is refused later as a target.
Buffer load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), {}};
}

void save(const std::string& path, const Buffer& bytes) {
  std::ofstream file(path, std::ios::binary);
  std::copy(bytes.begin(), bytes.end(), std::ostreambuf_iterator<char>(file));
  // A failure to open or write leaves the stream in a failed state, so one test after flushing
  // covers both. A partly written file may remain.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

void run(Arguments& arguments) {
  const Buffer source = load(arguments.source);
  const Buffer target = load(arguments.target);
  ImageOptions& options = arguments.options;
  if (arguments.compression_type != 0) {
    // These two types hold streams in zlib's wrapping, the rest raw ones.
    const bool wrapped = arguments.compression_type == 7 || arguments.compression_type == 17;
    options.compression_type = static_cast<uint8_t>(arguments.compression_type);
    // Both images are searched from the same first offset, each with its own chunks.
    options.source_packing = find_packing(source, arguments.first_chunk, wrapped);
    options.target_packing = find_packing(target, arguments.first_chunk, wrapped);
  }
  const Delta delta = make_delta(source, target, options);
  const uint32_t block_size = arguments.agent_block_size;
  // A block size of 0 means no record. The size printed below counts the delta alone, so a file
  // with the record is 12 bytes longer.
  save(arguments.delta, block_size == 0 ? delta.bytes : delta.for_agent(block_size));
  std::printf("%zu bytes; needs %u bytes of RAM and %u of backup\n", delta.bytes.size(),
              delta.ram_size, delta.backup_size);
}

}  // namespace
}  // namespace delta_maker

int main(int argc, char** argv) {
  try {
    CLI::App app("Writes the delta that turns one partition image into another.");
    delta_maker::Arguments arguments;
    declare(app, arguments);
    // The macro returns from main by itself on a parse error or a request for help; the handler
    // below sees what run throws.
    CLI11_PARSE(app, argc, argv);
    run(arguments);
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_delta: %s\n", error.what());
    return EXIT_FAILURE;
  }
}
