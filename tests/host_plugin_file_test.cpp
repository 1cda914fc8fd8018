#include "host/core/PluginFile.h"

#include "host_test_support.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using hosttest::Quoted;

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void Put(std::string& bytes, size_t offset, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

// A PE32+ image as a linker lays one out: headers in the first 0x200 bytes,
// one section's raw data after them, 0x400 bytes in all.
std::string SmallPe()
{
    std::string pe(0x400, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    Put(pe, 0x3C, 0x40, 4);
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    Put(pe, 0x44, 0x8664, 2);       // machine
    Put(pe, 0x46, 1, 2);            // sections
    Put(pe, 0x54, 0xF0, 2);         // optional header size
    Put(pe, 0x58, 0x20B, 2);        // PE32+
    Put(pe, 0x58 + 60, 0x200, 4);   // size of headers
    Put(pe, 0x58 + 108, 16, 4);     // data directories
    const size_t section = 0x58 + 0xF0;
    Put(pe, section + 16, 0x200, 4); // raw size
    Put(pe, section + 20, 0x200, 4); // raw offset
    return pe;
}

TEST(HostPluginFileTest, TellsAWholeLibraryFromATruncatedOne)
{
    const std::string elf = FileBytes(hosttest::LeakyPluginPath());
    ASSERT_GT(elf.size(), 4096u);
    const std::string pe = SmallPe();
    struct Case {
        const char* name;
        std::string bytes;
        const char* says; // empty: whole
    };
    const Case cases[] = {
        {"ELF library", elf, ""},
        {"ELF less its last byte", elf.substr(0, elf.size() - 1), "truncated"},
        {"ELF cut in half", elf.substr(0, elf.size() / 2), "truncated"},
        {"ELF cut in its header", elf.substr(0, 40), "truncated"},
        {"ELF magic only", elf.substr(0, 3), "truncated"},
        {"PE library", pe, ""},
        {"PE less its last byte", pe.substr(0, pe.size() - 1), "truncated"},
        {"PE cut in its section table", pe.substr(0, 0x150), "truncated"},
        {"PE with a signature past its end", [&] {
             std::string signedPe = pe;
             Put(signedPe, 0x58 + 112 + 4 * 8, 0x400, 4);
             Put(signedPe, 0x58 + 112 + 4 * 8 + 4, 0x80, 4);
             return signedPe;
         }(), "certificate"},
        {"empty", "", "empty"},
        {"text", "not a library\n", "not a shared library"},
    };
    for (const Case& c : cases) {
        std::string why;
        const bool whole = qhost::VerifyPluginBytes(c.bytes, &why);
        EXPECT_EQ(whole, std::string(c.says).empty()) << c.name << ": " << why;
        if (!whole) {
            EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
        }
    }
}

TEST(HostPluginFileTest, CopyIsPrivateAndShared)
{
    const std::string dir = hosttest::TestFolder("host_plugin_file_test");
    const std::string plugin = dir + "/plugin.so";
    std::filesystem::copy_file(hosttest::LeakyPluginPath(), plugin);
    std::string why;
    auto first = qhost::PluginCopy::Share(plugin, &why);
    ASSERT_TRUE(first) << why;
    EXPECT_NE(first->Path(), plugin);
    EXPECT_EQ(std::filesystem::path(first->Path()).filename(), "plugin.so");
    EXPECT_EQ(FileBytes(first->Path()), FileBytes(plugin));
    EXPECT_EQ(qhost::PluginCopy::Share(plugin, &why), first) << "an unchanged file is copied once";

    // A rebuild in progress: the file is shorter now and is refused, while
    // the copy already made stays as it was.
    const std::string folder = std::filesystem::path(first->Path()).parent_path().string();
    WriteBytes(plugin, FileBytes(hosttest::LeakyPluginPath()).substr(0, 5000));
    EXPECT_FALSE(qhost::PluginCopy::Share(plugin, &why));
    EXPECT_NE(why.find("cannot load plug-in " + plugin + ": the file is truncated"), std::string::npos) << why;
    EXPECT_EQ(FileBytes(first->Path()), FileBytes(hosttest::LeakyPluginPath()));
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the private folder goes with its last holder";
}

// The loader maps a truncated library and dies past its end (SIGBUS); every
// command that loads a plug-in must say so in one line instead.
TEST(HostPluginFileTest, EveryCommandRefusesATruncatedPlugin)
{
    const std::string dir = hosttest::TestFolder("host_plugin_file_test");
    const std::string plugin = dir + "/half.so";
    const std::string bytes = FileBytes(hosttest::LeakyPluginPath());
    // Two pages: the code is there, the data the loader relocates is not,
    // so loading it unchecked dies with SIGBUS.
    ASSERT_GT(bytes.size(), 3u * 8192u);
    WriteBytes(plugin, bytes.substr(0, 8192));
    for (const std::string& args : {"info " + Quoted(plugin), "check " + Quoted(plugin),
                                    "render " + Quoted(plugin) + " --frames 2 --size 32x32 --out " +
                                        Quoted(dir + "/out")}) {
        const auto r = hosttest::RunHostCli(args, dir);
        EXPECT_EQ(r.exitCode, 2) << args << "\n" << r.err;
        EXPECT_EQ(hosttest::HostLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
}

} // namespace
