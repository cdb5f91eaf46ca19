// Test fixtures: temporary folders, running outside tools, and images made
// at test time by genisoimage or derived from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dravo::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under $TMPDIR or /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command; returns its exit status (-1 if it did not exit).
int Run(const std::string& command);
// Runs a shell command and returns what it printed on standard output.
std::string Capture(const std::string& command, int* status = nullptr);
// The dravoiso-cli under test: $DRAVO_CLI, else the one on PATH.
std::string Cli();
// What a run of the dravoiso-cli under test gave: its exit status and its
// standard output and error together.
struct CliResult {
  int status = -1;
  std::string out;
};
// `env` goes before the command: "NAME=value " settings for the run.
CliResult RunCli(const std::string& args, const std::string& env = "");
// The command line's exit status, output and error output apart: runs
// `env` (settings such as "NAME=value ") before the CLI with `args`, its
// error output kept in `err_file` on the way.
struct CliOutcome {
  int status = -1;
  std::string out;
  std::string err;
};
CliOutcome RunCliApart(const std::string& env, const std::string& args,
                       const std::string& err_file);
// Quotes one word for the shell.
std::string Quote(const std::string& word);
// True when `tool` is on PATH.
bool HaveTool(const std::string& tool);
// The SHA-256 (lower-case hex, by sha256sum) of what a shell command
// prints on standard output, and of a file's bytes.
std::string Sha256Of(const std::string& command);
std::string Sha256File(const std::string& path);

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& data);
void WriteText(const std::string& path, const std::string& text);

// Makes a small tree (a text file, a folder with a 100 KB file) under `dir`
// and a Joliet + Rock Ridge image of it with genisoimage.
std::string MakeSampleIso(const TempDir& dir, const std::string& name = "sample.iso");

enum class RawMode { kMode1, kMode2Form1 };
// Wraps each 2048-byte sector of a plain image, from `first_sector` on, in a
// raw 2352-byte sector (Mode 1 with EDC/ECC, or Mode 2 Form 1 layout).
Bytes MakeRawImage(const Bytes& iso, RawMode mode, uint32_t first_sector = 0);
// Puts each 2048-byte sector at `stride` bytes, its user data `lead` bytes
// into the slot, the rest of the slot filled with `fill`.
Bytes MakeStrideImage(const Bytes& iso, uint32_t stride, uint32_t lead, uint8_t fill = 0x5A);

// a followed by b.
Bytes Concat(const Bytes& a, const Bytes& b);

// Sector `n` (2048 bytes) of a plain image.
Bytes Sector(const Bytes& iso, uint64_t n, uint64_t count = 1);

// The UDF tree as `7z l -tudf` lists it: "/path" -> "dir", or the file's
// size in bytes.
std::map<std::string, std::string> SevenZipUdfListing(const std::string& image);

// An installer-style image made by pycdlib at `path`: ISO 9660 shows only
// /README.TXT, its UDF also /sources/setup.bin. True when it was made.
bool MakeUdfOnlyFilesIso(const std::string& path);

}  // namespace dravo::test
