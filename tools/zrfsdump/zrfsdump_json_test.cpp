// zrfsdump -j beside the text form, run as processes on built images and on
// a fresh simulated host: each document is one JSON object on one line
// whose names and values are the text form's, and every run ends with the
// text form's status; a run that fails says what the text form says and
// prints no document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/fresh_host.h"
#include "tests/support/process.h"
#include "zrfsmake/zrfs_image.h"

namespace {

using json = nlohmann::ordered_json;
using kest::zrfsmake::file_org;
using kest::zrfsmake::image_desc;
using kest::test::process_result;
using kest::zrfsmake::zrfs_image;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A text value as the document must carry it: digits are a number, exact to
// 64 bits; the name fields are texts whatever they hold.
json value_of(const std::string& name, const std::string& value) {
    const bool digits = !value.empty() && std::all_of(value.begin(), value.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || name == "fsb_fname" || name == "fsb_fpack") return value;
    return std::stoull(value);
}

// The document the text form's output stands for, worked out from the text
// alone.
json expected_document(const std::string& verb, const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    json doc = json::object();
    if (verb == "super" || verb == "inode" || verb == "map") {
        for (const std::string& l : lines) {
            const std::size_t space = l.find(' ');
            doc[l.substr(0, space)] = value_of(l.substr(0, space), l.substr(space + 1));
        }
    } else if (verb == "filesets") {
        doc["filesets"] = json::array();
        for (const std::string& l : lines) doc["filesets"].push_back(std::stoull(l.substr(8)));
    } else if (verb == "dolargefs") {
        doc["answer"] = true;
    } else if (lines.empty()) {
        doc["answer"] = nullptr;
    } else if (verb == "mounts") {
        doc["answer"] = json(lines);
    } else if (verb == "mountpoint" || verb == "primary") {
        doc["answer"] = lines.at(0);
    } else if (verb == "largefs") {
        doc["answer"] = std::stoull(lines.at(0).substr(std::string("needed ").size()));
    } else {
        doc["answer"] = std::stoull(lines.at(0));
    }
    return doc;
}

class zrfsdump_json_test : public ::testing::Test {
protected:
    // The text form and the JSON form of args compared; the JSON form's
    // output when it printed one.
    json both_forms(const std::vector<std::string>& args) {
        SCOPED_TRACE(testing::PrintToString(args));
        const process_result text = host_.run("zrfsdump", args);
        std::vector<std::string> jargs = args;
        jargs.insert(jargs.begin(), "-j");
        const process_result j = host_.run("zrfsdump", jargs);
        EXPECT_EQ(j.signal, 0);
        EXPECT_EQ(j.exit_code, text.exit_code);
        EXPECT_EQ(j.err, text.err);
        const std::string& verb = args.at(0);
        const bool lookup =
            verb == "mounts" || verb == "mountpoint" || verb == "primary" || verb == "fsindex";
        if (text.exit_code != 0 && !lookup) {
            EXPECT_EQ(j.out, "");
            return nullptr;
        }
        // One object, one line, a final newline.
        EXPECT_FALSE(j.out.empty());
        if (j.out.empty()) return nullptr;
        EXPECT_EQ(j.out.find('\n'), j.out.size() - 1) << j.out;
        const json doc = json::parse(j.out, nullptr, false);
        EXPECT_TRUE(doc.is_object()) << j.out;
        EXPECT_EQ(doc, expected_document(verb, text.out)) << j.out << "\n" << text.out;
        return doc;
    }
    void sim(const std::vector<std::string>& args) {
        const process_result r = host_.kestsim(args);
        ASSERT_EQ(r.exit_code, 0) << testing::PrintToString(args) << "\n" << r.err;
    }

    kest::test::fresh_host host_;
    kest::test::temp_dir dir_{"kzj-"};
};

std::vector<unsigned char> bytes(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + seed);
    return v;
}

// A file system of the version with a file of each organisation it has:
// direct extents with a hole, immediate data, an empty file, and indirect
// extents (versions 1 and 2) or typed extents (3 to 5).
image_desc at_version(std::uint32_t version) {
    image_desc d;
    d.version = version;
    d.nblocks = 200;
    std::vector<kest::zrfsmake::file_desc> files = {
        {.ino = 2, .data = bytes(5000, 1), .runs = {{.blocks = 2}, {.blocks = 1, .hole = true}, {.blocks = 2}}},
        {.ino = 3, .org = file_org::immediate, .data = bytes(40, 2)},
        {.ino = 4, .data = {}},
    };
    if (version <= 2) {
        files.push_back({.ino = 5, .data = bytes(14 * 1024 + 100, 3), .run_blocks = 1});
    } else {
        files.push_back({.ino = 5,
                         .org = file_org::typed,
                         .data = bytes(9000, 4),
                         .run_blocks = 2,
                         .device = 0,
                         .typed_indirect = true});
    }
    if (version == 1) {
        d.filesets = {{.index = 999, .files = files}};
    } else {
        d.filesets = {{.index = 999, .flags = 0x10, .files = files}, {.index = 1003, .files = {}}};
    }
    return d;
}

// super, filesets, inode and map of every organisation at every version,
// and the refusals along the way.
TEST_F(zrfsdump_json_test, structures_of_every_version) {
    for (std::uint32_t version = 1; version <= 5; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        const zrfs_image img(at_version(version));
        const std::string image = "/v" + std::to_string(version) + ".img";
        img.write(host_.real(image));
        const json super = both_forms({"super", image});
        ASSERT_TRUE(super.is_object());
        // Names in the text form's order; the magic stays unsigned.
        EXPECT_EQ(super.begin().key(), "fsb_magic");
        EXPECT_TRUE(super["fsb_magic"].is_number_unsigned());
        EXPECT_EQ(super["fsb_magic"].get<std::uint64_t>(), 0xA501FCF5u);
        EXPECT_EQ(super["fsb_fname"], "zrtest");
        EXPECT_EQ(super.size(), 28u);

        const json filesets = both_forms({"filesets", image});
        EXPECT_EQ(filesets["filesets"],
                  version == 1 ? json::array({999}) : json::array({1, 999, 1003}));

        for (const char* ino : {"2", "3", "4", "5"}) {
            const json inode = both_forms({"inode", image, ino});
            EXPECT_TRUE(inode.contains("ino_size")) << ino;
            both_forms({"inode", image, ino, "999"});
        }
        for (const char* offset : {"0", "1500", "2100", "4999", "5000", "2199023255551",
                                   "2199023255552"}) {
            both_forms({"map", image, "2", offset});
            both_forms({"map", image, "5", offset, "999"});
        }
        // Refusals: a free inode, one out of range, a fileset not there, an
        // immediate file that has no map.
        both_forms({"inode", image, "9"});
        both_forms({"inode", image, "100000"});
        both_forms({"inode", image, "2", "998"});
        both_forms({"map", image, "3", "0"});
    }
    kest::test::write_file(host_.real("/notfs"), std::string(20000, 'x'));
    for (const char* verb : {"super", "filesets"}) {
        both_forms({verb, "/notfs"});
        both_forms({verb, "/missing"});
    }
}

// The largest size a block map answers for is shown exactly in both forms.
TEST_F(zrfsdump_json_test, sizes_past_what_a_double_holds_exactly) {
    zrfs_image img(at_version(4));
    const std::uint64_t largest = (std::uint64_t{1} << 41) - 1;
    img.set_inode_size(999, 2, largest);
    img.write(host_.real("/big.img"));
    const json inode = both_forms({"inode", "/big.img", "2"});
    EXPECT_EQ(inode["ino_size"].get<std::uint64_t>(), largest);
    const json map = both_forms({"map", "/big.img", "2", std::to_string(largest)});
    EXPECT_TRUE(map["br_runoff"].is_number_unsigned()) << map;
}

// A name field holding bytes that are no UTF-8 is still a document, those
// bytes replaced; the text form shows them as they are.
TEST_F(zrfsdump_json_test, a_name_field_that_is_no_utf8) {
    image_desc d = at_version(4);
    d.fname = "z\xff\xfe";
    d.fpack = "p\"\\";
    zrfs_image(d).write(host_.real("/odd.img"));
    const process_result text = host_.run("zrfsdump", {"super", "/odd.img"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("fsb_fname z\xff\xfe\n"), std::string::npos);
    const process_result j = host_.run("zrfsdump", {"-j", "super", "/odd.img"});
    ASSERT_EQ(j.exit_code, 0) << j.err;
    const json doc = json::parse(j.out);
    EXPECT_EQ(doc["fsb_fname"], "z\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(doc["fsb_fpack"], "p\"\\");
}

// The queries on a simulated host: answers of each type, lookups that find
// nothing (null, status 1) and failures (no document).
TEST_F(zrfsdump_json_test, queries_on_the_simulated_host) {
    sim({"volume", "--blank", "dg1", "fs1", "2048"});
    sim({"volume", "--blank", "dg1", "big", "2048000"});
    sim({"volcap", "dg1", "big", "1"});
    sim({"slice", "--blank", "c0t0d0s4", "4000"});
    sim({"slice", "--blank", "c0t0d0s16", "1600"});
    {
        image_desc d = at_version(5);
        zrfs_image img(d);
        img.set_super_word(0x024, 1073741824, true);
        img.write(dir_.file("large.img"));
        sim({"load", "/dev/zr/rdsk/dg1/big", dir_.file("large.img")});
        zrfs_image(at_version(4)).write(dir_.file("fs.img"));
        sim({"load", "/dev/zr/rdsk/dg1/fs1", dir_.file("fs.img")});
    }
    // No mounts yet: nothing found.
    EXPECT_EQ(both_forms({"mounts"}), json::parse(R"({"answer":null})"));

    sim({"mount", "/dev/zr/dsk/dg1/fs1", "/mnt/fs1"});
    sim({"mount", "--type", "ufs", "/dev/dsk/c0t0d0s4", "/mnt/u"});
    sim({"mount", "/dev/zr/dsk/dg1/snap", "/snap", "ro,snapof=/mnt/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/fs1:ckpt1", "/mnt/ckpt"});
    sim({"mountset", "/mnt/ckpt", "image=ckpt1:1003"});
    kest::test::write_file(host_.real("/mnt/fs1/dir/file"), "");

    EXPECT_EQ(both_forms({"mounts"})["answer"],
              json::array({"/dev/zr/dsk/dg1/fs1", "/dev/zr/dsk/dg1/snap",
                           "/dev/zr/dsk/dg1/fs1:ckpt1"}));
    EXPECT_EQ(both_forms({"mountpoint", "/mnt/fs1/dir/file"})["answer"], "/mnt/fs1");
    EXPECT_TRUE(both_forms({"mountpoint", "/mnt/u/x"})["answer"].is_null());
    EXPECT_EQ(both_forms({"primary", "/snap"})["answer"], "/dev/zr/dsk/dg1/fs1");
    EXPECT_TRUE(both_forms({"primary", "/mnt/fs1"})["answer"].is_null());
    EXPECT_EQ(both_forms({"fsindex", "/mnt/fs1"})["answer"], 0);
    EXPECT_EQ(both_forms({"fsindex", "/mnt/ckpt"})["answer"], 1003);
    EXPECT_TRUE(both_forms({"fsindex", "/mnt/fs1/dir"})["answer"].is_null());
    EXPECT_EQ(both_forms({"size", "/dev/zr/dsk/dg1/big"})["answer"], 2048000);
    EXPECT_EQ(both_forms({"size", "/dev/rdsk/c0t0d0s4"})["answer"], 4000);
    both_forms({"size", "/dev/dsk/none"});        // a message, status 1
    both_forms({"size", "/dev/rdsk/c0t0d0s16"});  // a message, status 32
    EXPECT_EQ(both_forms({"largefs", "/dev/zr/dsk/dg1/fs1"})["answer"], 0);
    EXPECT_EQ(both_forms({"largefs", "/dev/zr/dsk/dg1/big"})["answer"], 1);
    sim({"volcap", "dg1", "big", "0"});
    both_forms({"largefs", "/dev/zr/dsk/dg1/big"});  // needed but not offered: status 1
    both_forms({"largefs", "/none.img"});
    EXPECT_EQ(both_forms({"dolargefs", "/dev/zr/dsk/dg1/big"}), json::parse(R"({"answer":true})"));
    sim({"fail", "ZRPORTAL", "/dev/zrportal", "EIO"});
    both_forms({"dolargefs", "/dev/zr/dsk/dg1/big"});
    sim({"fail", "--clear"});
    // The structures of the mounted file system through its block node.
    both_forms({"super", "/dev/zr/dsk/dg1/fs1"});
    both_forms({"inode", "/dev/zr/dsk/dg1/fs1", "2"});
}

// Every host call of a run failed in turn: the JSON form ends with the text
// form's status and message at the same call, and prints the document of
// what the text form shows, or none.
TEST_F(zrfsdump_json_test, every_failed_call_ends_both_forms_alike) {
    sim({"volume", "--blank", "dg1", "fs1", "800"});
    sim({"volume", "--blank", "dg1", "vol1", "320"});
    zrfs_image(at_version(4)).write(dir_.file("fs.img"));
    sim({"load", "/dev/zr/rdsk/dg1/fs1", dir_.file("fs.img")});
    sim({"volcap", "dg1", "vol1", "1"});
    sim({"mount", "/dev/zr/dsk/dg1/fs1", "/mnt/fs1"});
    sim({"mount", "/dev/zr/dsk/dg1/vol1:ckpt1", "/mnt/ckpt"});
    sim({"mountset", "/mnt/ckpt", "image=ckpt1:1003"});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"super", "/dev/zr/dsk/dg1/fs1"},
          {"filesets", "/dev/zr/rdsk/dg1/fs1"},
          {"inode", "/dev/zr/dsk/dg1/fs1", "5"},
          {"map", "/dev/zr/dsk/dg1/fs1", "5", "4000"},
          {"mounts"},
          {"fsindex", "/mnt/ckpt"},
          {"size", "/dev/zr/dsk/dg1/vol1"},
          {"dolargefs", "/dev/zr/dsk/dg1/vol1"}}) {
        const std::string trace = dir_.file("trace");
        std::vector<std::string> jargs = args;
        jargs.insert(jargs.begin(), "-j");
        const process_result clean = host_.run("zrfsdump", jargs, {{"KEST_SIM_TRACE", trace}});
        ASSERT_EQ(clean.exit_code, 0) << testing::PrintToString(args) << clean.err;
        const std::string calls = kest::test::read_file(trace);
        const auto count = static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n'));
        ASSERT_GT(count, 0u);
        for (std::size_t n = 1; n <= count; ++n) {
            SCOPED_TRACE(testing::PrintToString(args) + ": call " + std::to_string(n) + " fails");
            const kest::test::env_list fail_at = {{"KEST_SIM_FAIL_AT", std::to_string(n)}};
            const process_result text = host_.run("zrfsdump", args, fail_at);
            const process_result j = host_.run("zrfsdump", jargs, fail_at);
            ASSERT_EQ(j.signal, 0) << j.err;
            EXPECT_EQ(j.exit_code, text.exit_code) << j.err;
            EXPECT_EQ(j.err, text.err);
            if (j.exit_code == 0) {
                // The whole answer, or (the mount table's reader ends a
                // listing at a read that fails) what the text form shows.
                EXPECT_EQ(json::parse(j.out, nullptr, false), expected_document(args[0], text.out));
                if (args[0] != "mounts") EXPECT_EQ(j.out, clean.out);
            } else if (!j.out.empty()) {
                // Only a lookup answers when it fails: it found nothing.
                EXPECT_EQ(j.out, "{\"answer\":null}\n");
            }
        }
    }
}

}  // namespace
