// The volume manager's database: its records as stored and dumped, its
// lookups and refusals, the order of record attributes and the status lines.
#include "host/sim/volume_db.h"

#include <gtest/gtest.h>

#include "tests/support/sim_host_fixture.h"

namespace kest::sim {
namespace {

// Tests of the volume records and their database, at two levels. The first two work on
// volume_record and volume_db in memory alone. Those on the fixture go through root_: records
// built by make_volume are stored with add_volume, then read back, by load_volume_db into a fresh
// volume_db or by the lookup functions, and compared as fields, dump text or status lines. Records
// are expected back in the order in which they were added, so the order of the add calls is part
// of what each test checks.
volume_record make_volume(const std::string& dg, const std::string& name, devno_t minor,
                          std::uint64_t length) {
    // Both majors stay at the record's defaults, which the dumps expected below show as 260 and
    // 261.
    volume_record v;
    v.dg = dg;
    v.name = name;
    v.minor = minor;
    v.length = length;
    return v;
}

TEST(volume_record_attributes, known_ones_first_in_order_others_as_set_empty_removes) {
    volume_record v;
    // An unknown attribute goes in first and the known ones out of order, so the expected list can
    // only come from placing putil0 to putil2 ahead of colour, not from appending.
    v.set("colour", "blue");
    v.set("putil2", "c");
    v.set("size", "big");
    v.set("putil0", "a");
    v.set("putil1", "b");
    using attrs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(v.attributes, (attrs{{"putil0", "a"}, {"putil1", "b"}, {"putil2", "c"},
                                   {"colour", "blue"}, {"size", "big"}}));
    v.set("putil1", "kest,5,yes");
    EXPECT_EQ(v.get("putil1"), "kest,5,yes");
    v.set("putil1", "");
    v.set("colour", "");
    // Removing an attribute that was never set must leave no empty entry behind.
    v.set("absent", "");
    EXPECT_EQ(v.attributes, (attrs{{"putil0", "a"}, {"putil2", "c"}, {"size", "big"}}));
    // A removed attribute reads as empty text, so get alone does not tell an unset attribute from
    // an empty one.
    EXPECT_EQ(v.get("putil1"), "");
    EXPECT_TRUE(is_volume_attribute("putil0"));
    EXPECT_TRUE(is_volume_attribute("putil2"));
    // Names match exactly: a digit past the known ones or a capital letter makes an attribute an
    // ordinary one.
    EXPECT_FALSE(is_volume_attribute("putil3"));
    EXPECT_FALSE(is_volume_attribute("Putil1"));
}

TEST(volume_db_lookup, by_block_number_and_by_name) {
    volume_db db;
    // Both volumes are named a, so a lookup that ignored the disk group would find the wrong
    // length or a volume in dg3.
    db.add(make_volume("dg1", "a", 1, 10));
    db.add(make_volume("dg2", "a", 2, 20));
    const volume_record* v = db.find_block(host::dev_make(volume_block_major, 2));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dg, "dg2");
    // The raw node's number is not the block device's.
    EXPECT_EQ(db.find_block(host::dev_make(volume_raw_major, 2)), nullptr);
    EXPECT_EQ(db.find_block(host::dev_make(volume_block_major, 3)), nullptr);
    ASSERT_NE(db.find("dg1", "a"), nullptr);
    EXPECT_EQ(db.find("dg1", "a")->length, 10u);
    EXPECT_EQ(db.find("dg3", "a"), nullptr);
    EXPECT_EQ(db.disk_groups, (std::vector<std::string>{"dg1", "dg2"}));
    EXPECT_EQ(v->block_path(), "/dev/zr/dsk/dg2/a");
    EXPECT_EQ(v->raw_path(), "/dev/zr/rdsk/dg2/a");
}

// Gives the stored-database tests a suite name of their own; root_ and write_real are inherited
// from the fixture.
class volume_db_root_test : public test::sim_host_fixture {};

TEST_F(volume_db_root_test, records_read_back_as_added_with_odd_values) {
    volume_record a = make_volume("dg1", "vol01", 1, 83968);
    a.set("putil1", "kest,5,yes");
    // The value mixes a blank, the equals sign, the escape character itself, a newline, a control
    // byte and a byte above 127. In the dump each becomes a percent sign and two hex digits, while
    // the commas of putil1 stay as they are.
    a.set("note", "two words=100% \n\x01\xff");
    // The percent sign in the name must itself be escaped, v%2 becoming v%252, or it could be
    // taken for the start of an escape. UINT64_MAX shows that the length keeps all 64 bits.
    volume_record b = make_volume("dg 2", "v%2", 262143, UINT64_MAX);
    // The two majors differ from each other and from the defaults, so swapping or dropping one on
    // the way to the store would show.
    b.block_major = 16383;
    b.raw_major = 7;
    // Returning to dg1 after another group checks that the group is listed once and that volumes
    // keep the order of adding instead of being gathered by group.
    volume_record c = make_volume("dg1", "vol02", 3, 1);
    std::string error;
    for (const volume_record* v : {&a, &b, &c})
        ASSERT_TRUE(add_volume(root_, *v, &error)) << error;

    volume_db back;
    ASSERT_TRUE(load_volume_db(root_, &back, &error)) << error;
    EXPECT_EQ(back.disk_groups, (std::vector<std::string>{"dg1", "dg 2"}));
    // The loop below indexes three records, so a wrong count has to end the test here.
    ASSERT_EQ(back.volumes.size(), 3u);
    const volume_record* made[] = {&a, &b, &c};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& x = back.volumes[i];
        const auto& y = *made[i];
        EXPECT_EQ(x.dg, y.dg);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.block_major, y.block_major);
        EXPECT_EQ(x.raw_major, y.raw_major);
        EXPECT_EQ(x.minor, y.minor);
        EXPECT_EQ(x.length, y.length);
        EXPECT_EQ(x.attributes, y.attributes);
    }
    // The dump keeps every field one word, whatever the values hold.
    EXPECT_EQ(format_volume_db(back),
              "diskgroup dg1\n"
              "diskgroup dg%202\n"
              "volume dg1 vol01 260 261 1 83968 putil1=kest,5,yes "
              "note=two%20words%3D100%25%20%0A%01%FF\n"
              "volume dg%202 v%252 16383 7 262143 18446744073709551615\n"
              "volume dg1 vol02 260 261 3 1\n");
}

TEST_F(volume_db_root_test, lookups_by_name_by_block_number_and_by_disk_group) {
    std::string error;
    for (const auto& v : {make_volume("dg1", "a", 1, 10), make_volume("dg2", "a", 2, 20),
                          make_volume("dg1", "b", 3, 30)}) {
        ASSERT_TRUE(add_volume(root_, v, &error)) << error;
    }
    volume_record v;
    // These lookups answer twice: the return value tells whether the database could be consulted,
    // found whether the record is there. An absent record is therefore a success with found false.
    bool found = false;
    ASSERT_TRUE(find_volume_by_block(root_, host::dev_make(volume_block_major, 2), &v, &found,
                                     &error));
    ASSERT_TRUE(found);
    EXPECT_EQ(v.dg, "dg2");
    // The raw node's number is not the block device's.
    ASSERT_TRUE(find_volume_by_block(root_, host::dev_make(volume_raw_major, 2), &v, &found,
                                     &error));
    EXPECT_FALSE(found);
    ASSERT_TRUE(find_volume(root_, "dg1", "b", &v, &found, &error));
    ASSERT_TRUE(found);
    EXPECT_EQ(v.length, 30u);
    ASSERT_TRUE(find_volume(root_, "dg3", "a", &v, &found, &error));
    EXPECT_FALSE(found);
    std::vector<volume_record> of_dg1;
    ASSERT_TRUE(volumes_of(root_, "dg1", &of_dg1, &error)) << error;
    ASSERT_EQ(of_dg1.size(), 2u);
    EXPECT_EQ(of_dg1[0].name, "a");
    EXPECT_EQ(of_dg1[1].name, "b");
    bool exists = false;
    ASSERT_TRUE(disk_group_exists(root_, "dg2", &exists, &error));
    EXPECT_TRUE(exists);
    ASSERT_TRUE(disk_group_exists(root_, "dg3", &exists, &error));
    EXPECT_FALSE(exists);
    bool taken = false;
    // Minor 3 belongs to dg1's volume b and 4 to none. The call names no disk group, as device
    // numbers are shared by all groups.
    ASSERT_TRUE(volume_minor_taken(root_, volume_block_major, volume_raw_major, 3, &taken, &error));
    EXPECT_TRUE(taken);
    ASSERT_TRUE(volume_minor_taken(root_, volume_block_major, volume_raw_major, 4, &taken, &error));
    EXPECT_FALSE(taken);
}

TEST_F(volume_db_root_test, a_taken_name_is_refused_and_an_attribute_needs_a_volume) {
    std::string error;
    ASSERT_TRUE(add_volume(root_, make_volume("dg1", "v", 1, 100), &error)) << error;
    // Minor and length differ from the first volume's, so it is the repeated name that causes the
    // refusal.
    EXPECT_FALSE(add_volume(root_, make_volume("dg1", "v", 2, 200), &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_FALSE(set_volume_attribute(root_, "dg1", "w", "putil1", "x", &error));
    EXPECT_NE(error.find("not found"), std::string::npos) << error;
    ASSERT_TRUE(set_volume_attribute(root_, "dg1", "v", "putil1", "kest", &error)) << error;
    // The reloaded dump shows that the refusals left no trace: v still has minor 1 and length 100,
    // and there is no w.
    volume_db back;
    ASSERT_TRUE(load_volume_db(root_, &back, &error)) << error;
    EXPECT_EQ(format_volume_db(back), "diskgroup dg1\nvolume dg1 v 260 261 1 100 putil1=kest\n");
}

TEST_F(volume_db_root_test, a_new_host_has_no_volumes) {
    volume_db db;
    std::string error;
    // A host without a database yet loads successfully as an empty one; it is not an error.
    ASSERT_TRUE(load_volume_db(root_, &db, &error)) << error;
    EXPECT_TRUE(db.disk_groups.empty());
    EXPECT_TRUE(volume_status_lines(root_).empty());
}

TEST_F(volume_db_root_test, status_lines_show_putil1_always_and_values_as_words) {
    // This in-memory copy supplies the records to store and later serves as the expected value for
    // the reloaded database.
    volume_db db;
    db.add(make_volume("dg1", "plain", 1, 10));
    volume_record tagged = make_volume("dg1", "tagged", 2, 10);
    tagged.set("putil1", "kest,5,yes");
    db.add(tagged);
    // With putil0 and putil2 but no putil1, the status must put the empty putil1= between them, in
    // its usual place, not at the end.
    volume_record others = make_volume("dg2", "others", 3, 10);
    others.set("putil0", "x");
    others.set("putil2", "two words");
    others.set("colour", "blue");
    db.add(others);
    volume_record custom = make_volume("dg2", "custom", 4, 10);
    custom.set("colour", "red");
    db.add(custom);
    std::string error;
    for (const auto& v : db.volumes) ASSERT_TRUE(add_volume(root_, v, &error)) << error;

    EXPECT_EQ(volume_status_lines(root_),
              (std::vector<std::string>{
                  "volume dg1 plain putil1=",
                  "volume dg1 tagged putil1=kest,5,yes",
                  "volume dg2 others putil0=x putil1= putil2=two%20words colour=blue",
                  "volume dg2 custom putil1= colour=red",
              }));

    volume_db back;
    ASSERT_TRUE(load_volume_db(root_, &back, &error)) << error;
    // The empty putil1= belongs to the status lines only: it must not turn up among the stored
    // attributes.
    EXPECT_EQ(format_volume_db(back), format_volume_db(db));
}

TEST_F(volume_db_root_test, a_damaged_database_shows_in_the_status) {
    // Overwrites the state file with bytes that are no database. The status must then say so in
    // one line, since no lines at all would look like a host without volumes.
    write_real("/.sim/state.db", std::string(4096, 'x'));
    auto lines = volume_status_lines(root_);
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(lines[0].rfind("volumes unreadable: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("state.db"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace kest::sim
