/*
 * Makes checked private copies of plug-in libraries. The whole file is read, and every file range
 * its ELF or PE headers name must lie inside it, which catches truncated files. The bytes are then
 * written under the original file name into a new private folder. Share hands out one copy per
 * path for as long as the file's size and modification time match the stamp taken when the copy
 * was made, and it does so under a mutex. A copy removes its folder when its last reference goes,
 * and RemovePluginCopies removes any that remain by way of LiveFolders.
 */
#include "host/core/PluginFile.h"

#include "host/core/Errors.h"
#include "host/core/HostPlatform.h"
#include "host/core/Paths.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace qhost {

namespace {

// Little- or big-endian fields of a file image, read within bounds only.
class Bytes {
public:
    // Keeps a reference, so the string must outlive the Bytes.
    Bytes(const std::string& bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}

    uint64_t Size() const { return bytes_.size(); }
    bool Has(uint64_t offset, uint64_t length) const
    {
        // Written as two comparisons so that offset+length cannot wrap around.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    uint64_t U(uint64_t offset, int width) const
    {
        // Out-of-range reads give 0.
        if (!Has(offset, uint64_t(width)))
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            // Big-endian takes the bytes in order; little-endian starts from the last byte. Bytes
            // 01 02 read little-endian with width 2 give 0x0201.
            const uint64_t byte = uint8_t(bytes_[size_t(offset) + size_t(big_ ? i : width - 1 - i)]);
            v = (v << 8) | byte;
        }
        return v;
    }

private:
    const std::string& bytes_;
    bool big_;
};

std::string Truncated(const std::string& what, uint64_t end, uint64_t size)
{
    return "the file is truncated: " + what + " ends at byte " + std::to_string(end) + " of a " +
           std::to_string(size) + "-byte file (a build or copy still in progress?)";
}

// A table of `count` entries of `entrySize` bytes at `offset` lies within the file.
bool TableFits(const Bytes& b, const std::string& what, uint64_t offset, uint64_t count, uint64_t entrySize,
               std::string* why)
{
    // Overflow of count*entrySize is caught by dividing back. A zero entry size gives length 0,
    // which fits whenever offset <= size.
    const uint64_t length = count * entrySize;
    if (entrySize != 0 && length / entrySize != count)
        return Fail(why, "the file is damaged: " + what + " is impossibly large");
    if (!b.Has(offset, length))
        return Fail(why, Truncated(what, offset + length, b.Size()));
    return true;
}

// Field offsets of the two ELF classes.
struct ElfLayout {
    int word;                                  // 4 or 8
    uint64_t header, phoff, shoff, phentsize;  // in the file header
    uint64_t pOffset, pFilesz;                 // in a program header
    uint64_t shType, shOffset, shSize;         // in a section header
};
// The values follow ElfLayout's field order, for example a 64-byte file header with phoff at 32 in
// the 64-bit layout.
const ElfLayout kElf32{4, 52, 28, 32, 42, 4, 16, 4, 16, 20};
const ElfLayout kElf64{8, 64, 32, 40, 54, 8, 32, 4, 24, 32};

bool VerifyElf(const std::string& bytes, std::string* why)
{
    if (bytes.size() < 16)
        return Fail(why, Truncated("the ELF header", 16, bytes.size()));
    // Byte 4 selects the class (2 for 64-bit) and byte 5 the byte order (2 for big-endian); any
    // value other than 1 or 2 is refused.
    if ((bytes[4] != 1 && bytes[4] != 2) || (bytes[5] != 1 && bytes[5] != 2))
        return Fail(why, "the file is damaged: an ELF header of unknown class or byte order");
    const ElfLayout& l = bytes[4] == 2 ? kElf64 : kElf32;
    const Bytes b(bytes, bytes[5] == 2);
    if (!b.Has(0, l.header))
        return Fail(why, Truncated("the ELF header", l.header, b.Size()));
    const uint64_t phoff = b.U(l.phoff, l.word), shoff = b.U(l.shoff, l.word);
    // phnum, shentsize and shnum follow phentsize at +2, +4 and +6.
    const uint64_t phentsize = b.U(l.phentsize, 2), phnum = b.U(l.phentsize + 2, 2);
    const uint64_t shentsize = b.U(l.phentsize + 4, 2);
    uint64_t shnum = b.U(l.phentsize + 6, 2);
    if (!TableFits(b, "the program header table", phoff, phnum, phentsize, why))
        return false;
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t entry = phoff + i * phentsize;
        const uint64_t offset = b.U(entry + l.pOffset, l.word), filesz = b.U(entry + l.pFilesz, l.word);
        // Each segment's file range must fit, checked as filesz one-byte entries.
        if (!TableFits(b, "segment " + std::to_string(i), offset, filesz, 1, why))
            return false;
    }
    // A section table offset of 0 means there is no section table to check.
    if (shoff == 0)
        return true;
    // Section 0 must fit first so that its size field can be read when shnum is 0.
    if (!TableFits(b, "the section header table", shoff, shnum == 0 ? 1 : shnum, shentsize, why))
        return false;
    if (shnum == 0) // more sections than the field holds: the count is in section 0
        shnum = b.U(shoff + l.shSize, l.word);
    if (!TableFits(b, "the section header table", shoff, shnum, shentsize, why))
        return false;
    constexpr uint64_t kNoBits = 8; // SHT_NOBITS: takes no room in the file
    // Starts at section 1, and sections that take no room in the file are skipped.
    for (uint64_t i = 1; i < shnum; ++i) {
        const uint64_t entry = shoff + i * shentsize;
        if (b.U(entry + l.shType, 4) == kNoBits)
            continue;
        if (!TableFits(b, "section " + std::to_string(i), b.U(entry + l.shOffset, l.word),
                       b.U(entry + l.shSize, l.word), 1, why))
            return false;
    }
    return true;
}

bool VerifyPe(const std::string& bytes, std::string* why)
{
    const Bytes b(bytes, false);
    if (!b.Has(0, 64))
        return Fail(why, Truncated("the DOS header", 64, b.Size()));
    // Offset of the PE header, read from the DOS header.
    const uint64_t pe = b.U(0x3C, 4);
    if (!b.Has(pe, 24))
        return Fail(why, Truncated("the PE header", pe + 24, b.Size()));
    if (b.U(pe, 4) != 0x00004550)
        return Fail(why, "not a shared library (an MZ file without a PE header)");
    const uint64_t sections = b.U(pe + 6, 2), symbols = b.U(pe + 12, 4), symbolCount = b.U(pe + 16, 4);
    const uint64_t optional = pe + 24, optionalSize = b.U(pe + 20, 2);
    if (!TableFits(b, "the optional header", optional, optionalSize, 1, why) ||
        !TableFits(b, "the section table", optional + optionalSize, sections, 40, why))
        return false;
    // The size of the headers, at offset 60 of the optional header, is checked from the file's
    // start only when the optional header is long enough to hold that field.
    if (optionalSize >= 64 && !TableFits(b, "the headers", 0, b.U(optional + 60, 4), 1, why))
        return false;
    for (uint64_t i = 0; i < sections; ++i) {
        const uint64_t entry = optional + optionalSize + i * 40;
        const uint64_t rawSize = b.U(entry + 16, 4), rawOffset = b.U(entry + 20, 4);
        // Sections with no raw data have nothing in the file; messages number sections from 1.
        if (rawSize != 0 && !TableFits(b, "section " + std::to_string(i + 1), rawOffset, rawSize, 1, why))
            return false;
    }
    // The symbol table and the certificate table are the other file ranges a
    // header names; a truncated signed or debug build loses them first.
    if (symbols != 0 && !TableFits(b, "the symbol table", symbols, symbolCount, 18, why))
        return false;
    // PE32+ places the directory count and the directories 16 bytes later than PE32 does.
    const bool plus = b.U(optional, 2) == 0x20B;
    const uint64_t directories = optional + (plus ? 112 : 96);
    const uint64_t directoryCount = b.U(optional + (plus ? 108 : 92), 4);
    constexpr uint64_t kCertificates = 4;
    // The certificate entry is read only when the directory count includes it and it lies inside
    // the optional header; its offset is a file offset.
    if (directoryCount > kCertificates && directories + (kCertificates + 1) * 8 <= optional + optionalSize) {
        const uint64_t offset = b.U(directories + kCertificates * 8, 4);
        const uint64_t size = b.U(directories + kCertificates * 8 + 4, 4);
        if (size != 0 && !TableFits(b, "the certificate table", offset, size, 1, why))
            return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* why)
{
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) {
        std::error_code ec;
        // Tells a missing file apart from one that exists but cannot be opened.
        return Fail(why, std::filesystem::exists(FsPath(path), ec) ? "cannot read the file" : "no such file");
    }
    bytes->clear();
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, n);
    // A short read is accepted as the end of the file unless the stream reports an error.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok || Fail(why, "cannot read the file");
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* why)
{
    std::FILE* file = platform::OpenFile(path, "wb");
    if (!file)
        return Fail(why, "cannot write its private copy " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close is checked too, because buffered data can fail to reach the disk only when the
    // file is closed.
    const bool closed = std::fclose(file) == 0;
    return (written && closed) || Fail(why, "cannot write its private copy " + path);
}

// Size and modification time: what changes when a build rewrites the file.
std::string StampOf(const std::string& path)
{
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(FsPath(path), ec);
    // Any error gives an empty stamp, and Share never reuses a copy whose stamp is empty.
    if (ec)
        return std::string();
    const uintmax_t size = std::filesystem::file_size(FsPath(path), ec);
    if (ec)
        return std::string();
    return std::to_string(size) + "@" + std::to_string(int64_t(time.time_since_epoch().count()));
}

// The folders of the copies alive, for RemovePluginCopies; never destroyed,
// so that it still holds them while the process ends.
std::vector<std::string>& LiveFolders()
{
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

std::string CannotLoad(const std::string& path, const std::string& why)
{
    return "cannot load plug-in " + path + ": " + why;
}

} // namespace

bool VerifyPluginBytes(const std::string& bytes, std::string* why)
{
    if (bytes.empty())
        return Fail(why, "the file is empty");
    if (bytes.compare(0, 4, "\x7f" "ELF") == 0)
        return VerifyElf(bytes, why);
    if (bytes.compare(0, 2, "MZ") == 0)
        return VerifyPe(bytes, why);
    if (bytes.size() < 4 && (std::string("\x7f" "ELF").compare(0, bytes.size(), bytes) == 0))
        return Fail(why, Truncated("the ELF header", 64, bytes.size()));
    return Fail(why, "not a shared library (neither ELF nor PE)");
}

bool VerifyPluginFile(const std::string& path, std::string* why)
{
    std::string bytes;
    return ReadWholeFile(path, &bytes, why) && VerifyPluginBytes(bytes, why);
}

std::shared_ptr<PluginCopy> PluginCopy::Make(const std::string& path, std::string* why)
{
    std::string bytes, reason;
    // The stamp is taken before reading. A file rewritten in between then holds newer bytes under
    // an older stamp, so the next Share makes a new copy.
    const std::string stamp = StampOf(path);
    if (!ReadWholeFile(path, &bytes, &reason) || !VerifyPluginBytes(bytes, &reason)) {
        Fail(why, CannotLoad(path, reason));
        return nullptr;
    }
    std::shared_ptr<PluginCopy> copy(new PluginCopy);
    copy->source_ = path;
    copy->stamp_ = stamp;
    copy->folder_ = platform::MakePrivateFolder(&reason);
    if (copy->folder_.empty()) {
        Fail(why, CannotLoad(path, reason));
        return nullptr;
    }
    // The folder is registered as soon as it exists. If the write fails, releasing `copy` runs the
    // destructor, which removes the folder and unregisters it.
    LiveFolders().push_back(copy->folder_);
    // The original's name, so that the loader's messages and a debugger's
    // module list still say which plug-in it is.
    copy->path_ = Utf8(FsPath(copy->folder_) / FsPath(path).filename());
    if (!WriteWholeFile(copy->path_, bytes, &reason)) {
        Fail(why, CannotLoad(path, reason));
        return nullptr;
    }
    return copy;
}

std::shared_ptr<PluginCopy> PluginCopy::Share(const std::string& path, std::string* why)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<PluginCopy>> held;
    const std::lock_guard<std::mutex> lock(mutex);
    // An unseen path gets an empty entry whose lock gives null. Entries are never erased, only
    // replaced.
    std::shared_ptr<PluginCopy> copy = held[path].lock();
    // The copy is reused only while the file's size and time still match.
    if (copy && !copy->stamp_.empty() && copy->stamp_ == StampOf(path))
        return copy;
    copy = Make(path, why);
    if (copy)
        held[path] = copy;
    return copy;
}

PluginCopy::~PluginCopy()
{
    std::error_code ec;
    if (!folder_.empty())
        std::filesystem::remove_all(FsPath(folder_), ec);
    auto& live = LiveFolders();
    // The folder is removed from the live list even if removing it from disk failed.
    live.erase(std::remove(live.begin(), live.end(), folder_), live.end());
}

void RemovePluginCopies()
{
    // Removes every live folder, including those of copies still held. Their later destructors
    // then fail quietly, with errors kept in `ec`, and find nothing to unregister.
    for (const std::string& folder : LiveFolders()) {
        std::error_code ec;
        std::filesystem::remove_all(FsPath(folder), ec);
    }
    LiveFolders().clear();
}

} // namespace qhost
