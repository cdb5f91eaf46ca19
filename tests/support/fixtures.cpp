/*
 * Test helpers that run shell commands, handle files and build disc images at test time. TempDir
 * makes a unique folder with mkdtemp and deletes it through the shell when destroyed. Run and
 * Capture wrap system and popen, and every path or word put into a command line goes through Quote
 * first. The image builders either call genisoimage or pycdlib, or rewrite a plain
 * 2048-byte-sector image into raw 2352-byte sectors or fixed-stride slots. The CLI runners prefix
 * optional shell variable settings and take the binary from $DRAVO_CLI, or from PATH when it is
 * unset.
 */
#include "support/fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "iso/raw_sector.h"

namespace dravo::test {

TempDir::TempDir() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset and falls back to /tmp; mkdtemp rewrites the XXXXXX in place,
  // so the string's own buffer is passed.
  std::string tmpl = std::string(env && *env ? env : "/tmp") + "/dravo-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Permissions are restored first so that folders a test made unreadable still get deleted; the
  // ";" runs rm even when chmod fails.
  Run("chmod -R u+rwx " + Quote(path_) + " 2>/dev/null; rm -rf " + Quote(path_));
}

int Run(const std::string& command) {
  int rc = std::system(command.c_str());
  // system returns a wait status: a normal exit gives its code, and a command killed by a signal
  // gives -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Capture(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string Quote(const std::string& word) {
  std::string q = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' and
  // the shell sees one word.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool HaveTool(const std::string& tool) {
  return Run("command -v " + Quote(tool) + " >/dev/null 2>&1") == 0;
}

std::string Sha256Of(const std::string& command) {
  // sha256sum prints 64 hex digits followed by " -", so the first 64 characters are the digest
  // alone.
  return Capture(command + " | sha256sum").substr(0, 64);
}

std::string Sha256File(const std::string& path) {
  return Capture("sha256sum < " + Quote(path)).substr(0, 64);
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // istreambuf_iterator copies every byte unchanged, whitespace and newlines included.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // The stream is checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteAll(path, Bytes(text.begin(), text.end()));
}

std::string MakeSampleIso(const TempDir& dir, const std::string& name) {
  if (!HaveTool("genisoimage")) throw std::runtime_error("genisoimage is not installed");
  const std::string src = dir / "sample-src";
  // mkdir -p also creates sample-src and does not fail when the folders already exist.
  Run("mkdir -p " + Quote(src + "/SUB"));
  WriteText(src + "/HELLO.TXT", "hello, world\n");
  Bytes big(100000);
  // A non-repeating byte pattern, for example i = 251 gives 1757 + 1 = 1758, stored as 1758 mod
  // 256 = 222.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 251);
  WriteAll(src + "/SUB/DATA.BIN", big);
  const std::string out = dir / name;
  // -J adds Joliet names, -R adds Rock Ridge and -V sets the volume label.
  if (Run("genisoimage -quiet -J -R -V SAMPLE -o " + Quote(out) + " " + Quote(src)) != 0)
    throw std::runtime_error("genisoimage failed");
  return out;
}

Bytes MakeRawImage(const Bytes& iso, RawMode mode, uint32_t first_sector) {
  // Integer division drops any trailing partial sector of the input.
  const size_t sectors = iso.size() / kUserDataSize;
  Bytes raw;
  raw.reserve((sectors - first_sector) * kRawSectorSize);
  uint8_t sector[kRawSectorSize];
  // Each raw sector keeps its own source sector number s as its address, including when
  // first_sector skips the leading sectors.
  for (size_t s = first_sector; s < sectors; ++s) {
    const uint8_t* user = iso.data() + s * kUserDataSize;
    if (mode == RawMode::kMode1) {
      MakeMode1Sector(sector, static_cast<uint32_t>(s), user);
    } else {
      std::memset(sector, 0, sizeof sector);
      // CD sync pattern: byte 0 and byte 11 stay zero from the memset, and bytes 1 to 10 are 0xFF.
      std::memset(sector + 1, 0xFF, 10);
      // The address is written as BCD minute/second/frame at bytes 12-14, and byte 15 is the mode
      // byte.
      LbaToBcdMsf(static_cast<uint32_t>(s), sector + 12);
      sector[15] = 2;
      // Subheader, twice: file 0, channel 0, submode data, coding 0.
      sector[18] = sector[22] = 0x08;
      std::memcpy(sector + kMode2Form1DataOffset, user, kUserDataSize);
      // The EDC covers the 8 subheader bytes and the 2048 user bytes (offsets 16 to 2071) and is
      // stored least significant byte first at 2072-2075.
      uint32_t edc = ComputeEdc(sector + 16, 2056);
      for (int i = 0; i < 4; ++i) sector[2072 + i] = static_cast<uint8_t>(edc >> (8 * i));
    }
    raw.insert(raw.end(), sector, sector + kRawSectorSize);
  }
  return raw;
}

Bytes MakeStrideImage(const Bytes& iso, uint32_t stride, uint32_t lead, uint8_t fill) {
  const size_t sectors = iso.size() / kUserDataSize;
  // Every slot starts filled with `fill` and sector s lands at s*stride + lead, for example stride
  // 2352 and lead 16 put sector 2 at 4720; lead + 2048 must not exceed stride.
  Bytes out(sectors * stride, fill);
  for (size_t s = 0; s < sectors; ++s)
    std::memcpy(out.data() + s * stride + lead, iso.data() + s * kUserDataSize, kUserDataSize);
  return out;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes r(a.size() + b.size());
  // Both copies are guarded because data() of an empty vector may be null.
  if (!a.empty()) std::memcpy(r.data(), a.data(), a.size());
  if (!b.empty()) std::memcpy(r.data() + a.size(), b.data(), b.size());
  return r;
}

Bytes Sector(const Bytes& iso, uint64_t n, uint64_t count) {
  // The range is not checked: n + count must stay within the image's whole sectors.
  return Bytes(iso.begin() + static_cast<ptrdiff_t>(n * kUserDataSize),
               iso.begin() + static_cast<ptrdiff_t>((n + count) * kUserDataSize));
}

std::string Cli() {
  const char* p = std::getenv("DRAVO_CLI");
  return p ? p : "dravoiso-cli";
}

CliOutcome RunCliApart(const std::string& env, const std::string& args,
                       const std::string& err_file) {
  CliOutcome r;
  // Standard output comes through the pipe and standard error goes to err_file, so the two streams
  // stay separate; args is left unquoted so it can hold several words.
  r.out = Capture(env + Quote(Cli()) + " " + args + " 2>" + Quote(err_file), &r.status);
  const Bytes bytes = ReadAll(err_file);
  r.err.assign(bytes.begin(), bytes.end());
  return r;
}

CliResult RunCli(const std::string& args, const std::string& env) {
  CliResult r;
  // 2>&1 merges standard error into the captured output, in the order the CLI wrote it.
  r.out = Capture(env + Quote(Cli()) + " " + args + " 2>&1", &r.status);
  return r;
}

std::map<std::string, std::string> SevenZipUdfListing(const std::string& image) {
  // -slt prints one "Key = value" line per property; 7z's error output is discarded.
  std::istringstream in(Capture("7z l -tudf -slt " + Quote(image) + " 2>/dev/null"));
  std::map<std::string, std::string> out;
  std::string line, path;
  bool body = false;
  while (std::getline(in, line)) {
    // Lines before the first dashed separator are the archive header and are skipped.
    if (line.rfind("----------", 0) == 0) body = true;
    if (!body) continue;
    // Each Path line starts a new entry, and the Folder and Size lines after it apply to that
    // entry.
    if (line.rfind("Path = ", 0) == 0) path = "/" + line.substr(7);
    if (line == "Folder = +") out[path] = "dir";
    // An empty "Size = " line is ignored, so a folder keeps "dir" instead of being overwritten
    // with an empty size.
    if (line.rfind("Size = ", 0) == 0 && line.size() > 7) out[path] = line.substr(7);
  }
  return out;
}

bool MakeUdfOnlyFilesIso(const std::string& path) {
  const std::string script = path + ".py";
  WriteText(script, R"(import io, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.new(udf='2.60')
iso.add_fp(io.BytesIO(b'needs UDF\n'), 10, '/README.TXT;1')
iso.add_directory(udf_path='/sources')
data = b'setup' * 1000
iso.add_fp(io.BytesIO(data), len(data), udf_path='/sources/setup.bin')
iso.write(sys.argv[1])
)");
  // The script is removed whether or not it succeeded; a missing python3 or pycdlib shows up only
  // as a false result.
  const bool made = Run("/usr/bin/python3 " + Quote(script) + " " + Quote(path)) == 0;
  std::remove(script.c_str());
  return made;
}

}  // namespace dravo::test
