// Build tool: compresses every file of the front-end folder with Brotli into a generated C++ source,
// with a perfect-hash table from path to file, the SHA-256 hashes of the scripts for the content
// security policy, and the policy's directives. A page's stylesheets of the folder itself are
// written into the page, so that its first paint waits for no further file.
//
// usage: embed_frontend <frontend folder> <output .cpp>

#include "app/frontend_hash.hpp"
#include "base/hash.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The policy's directives before the script hashes are added. The front end loads nothing from other
// hosts yet; the map provider's and font hosts join these lists when the front end uses them.
const std::vector<std::pair<std::string, std::string>> kDirectives = {
    {"default-src", "'self'"},
    {"script-src", "'self'"},
    {"media-src", "'self' media:"},
    {"img-src", "'self' data: blob: media: api: https://www.ign.es"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"font-src", "'self' data:"},
    {"connect-src", "'self' api:"},
    {"worker-src", "'self' blob:"},
};

struct File {
  std::string path;  // from the site root, "/index.html"
  std::string plain;
  std::string compressed;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// The policy's form of a script hash: 'sha256-<Base64 of the digest>'.
std::string csp_hash(const std::string& script) {
  corvale_core::Sha256 hasher;
  hasher.update(script);
  const auto digest = hasher.finish();
  std::string b64(4 * ((digest.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest.data(), static_cast<int>(digest.size()));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

// The bodies of the inline scripts of a page (script elements without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = html.substr(at, tag_end - at);
    const std::size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close + 9;
  }
  return scripts;
}

// The page with each of its stylesheet links to a file of the folder replaced by a style element
// holding that file; the folder's files are keyed by their path from the site root.
std::string with_stylesheets_inlined(const std::string& html, const std::vector<File>& files) {
  static const std::string kOpen = "<link rel=\"stylesheet\" href=\"";
  std::string out;
  std::size_t from = 0;
  std::size_t at = 0;
  while ((at = html.find(kOpen, from)) != std::string::npos) {
    const std::size_t href = at + kOpen.size();
    const std::size_t quote = html.find('"', href);
    const std::size_t tag_end = quote == std::string::npos ? quote : html.find('>', quote);
    if (tag_end == std::string::npos) break;
    const std::string path = html.substr(href, quote - href);
    const auto sheet = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.path == path; });
    out.append(html, from, at - from);
    if (sheet == files.end()) {
      out.append(html, at, tag_end + 1 - at);  // a sheet from elsewhere stays a link
    } else {
      if (sheet->plain.find("</style") != std::string::npos) {
        throw std::runtime_error("the stylesheet " + path + " cannot be written into a page: it holds </style");
      }
      out.append("<style>\n").append(sheet->plain).append("</style>");
    }
    from = tag_end + 1;
  }
  out.append(html, from, std::string::npos);
  return out;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string byte_array(const std::string& bytes) {
  std::ostringstream out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_frontend <frontend folder> <output .cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    File f;
    f.path = "/" + fs::relative(entry.path(), root).generic_string();
    f.plain = read_file(entry.path());
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  for (File& f : files) {
    if (f.path.ends_with(".html")) f.plain = with_stylesheets_inlined(f.plain, files);
  }
  for (File& f : files) f.compressed = brotli(f.plain);

  // A table of slots (a power of two), and a seed that gives every file a slot of its own. A seed
  // gives n files n slots of their own in m slots about once in e^(n*n/2m) tries, so the table has at
  // least n*n/4 slots (about e^2, eight tries) as well as twice as many as files: at n*n/2m of 20 or
  // more the search would not end in any time a build can wait.
  std::size_t slots = 1;
  while (slots < 2 * files.size() || slots < files.size() * files.size() / 4) slots *= 2;
  std::uint64_t seed = 0;
  std::vector<int> table;
  for (;; ++seed) {
    table.assign(slots, -1);
    bool clash = false;
    for (std::size_t i = 0; i < files.size() && !clash; ++i) {
      auto slot = corvale_desktop::frontend_hash::hash(files[i].path, seed) & (slots - 1);
      clash = table[slot] >= 0;
      table[slot] = static_cast<int>(i);
    }
    if (!clash) break;
  }

  std::vector<std::string> global_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  for (const auto& f : files) {
    if (f.path.ends_with(".js")) global_hashes.push_back(csp_hash(f.plain));
    if (f.path.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (const auto& s : inline_scripts(f.plain)) hashes.push_back(csp_hash(s));
      page_hashes.emplace_back(f.path, hashes);
    }
  }

  std::ostringstream out;
  out << "// Generated by embed_frontend from the front-end folder; do not edit.\n"
      << "#include \"app/frontend_store.hpp\"\n\nnamespace corvale_desktop::frontend_data {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "const unsigned char file_" << i << "[] = {" << byte_array(files[i].compressed) << "\n};\n";
  }
  out << "const EmbeddedFile files[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "  {" << cpp_string(files[i].path) << ", {file_" << i << ", " << files[i].compressed.size() << "}, "
        << files[i].plain.size() << "},\n";
  }
  out << "};\nconst short slots[] = {";
  for (int t : table) out << t << ',';
  out << "};\nconst std::string_view global_hashes[] = {";
  for (const auto& h : global_hashes) out << cpp_string(h) << ',';
  if (global_hashes.empty()) out << "{}";
  out << "};\nconst PageHashes page_hashes[] = {\n";
  for (const auto& [path, hashes] : page_hashes) {
    std::string joined;
    for (const auto& h : hashes) joined += (joined.empty() ? "" : " ") + h;
    out << "  {" << cpp_string(path) << ", " << cpp_string(joined) << "},\n";
  }
  out << "};\nconst Directive directives[] = {\n";
  for (const auto& [name, sources] : kDirectives) out << "  {" << cpp_string(name) << ", " << cpp_string(sources) << "},\n";
  out << "};\n}  // namespace\n\n"
      << "const Store store = {files, " << files.size() << ", slots, " << slots << ", " << seed << "ULL, global_hashes, "
      << global_hashes.size() << ", page_hashes, " << page_hashes.size() << ", directives, " << kDirectives.size()
      << "};\n\n}  // namespace corvale_desktop::frontend_data\n";

  // Write only when the text changed, so an unchanged front end does not rebuild the program.
  const std::string text = out.str();
  if (read_file(argv[2]) != text) {
    std::ofstream(argv[2], std::ios::binary) << text;
  }
  return 0;
}
