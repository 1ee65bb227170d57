/*
 * Turns one item of a verdict into words: where it is, what is wrong and, for some items, how to
 * mend it. describe lets std::visit choose the say overload for the item's type; that overload
 * builds the text with format and wraps it with at_line or at_path, then with mended or
 * mended_by_hand when there is a mend. Strings from the item are cleaned by shown as they enter a
 * text, but the path is handed on raw and cleaned once in describe. No state is kept between
 * calls.
 */
#include "tools/kestcheck/kestcheck_texts.h"

#include "host/log_driver.h"
#include "logadmin/config_file.h"
#include "logadmin/config_lock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kestcheck {
namespace {

using namespace found;

// The attribute has the compiler check the arguments from the second on against the format in the
// first. It stands on a declaration of its own because GCC does not take it in this position on a
// definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Measures the text first and then writes it, so no length limit applies. An empty result or a
// formatting error gives an empty string.
std::string format(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    // The measuring call uses up args, so the writing call needs a copy taken beforehand. Both
    // lists need their own va_end.
    std::va_list again;
    va_copy(again, args);
    // With a size of 0 nothing is written and the length without the closing NUL is returned:
    // "line %d" with 30 gives 7.
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a NUL, so a text of 7 characters needs 8; the second resize takes
        // the extra one off again.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

// A later strerror call may overwrite the text, so the pointer goes straight into a format call
// and is not kept. No say calls this twice, which would risk both arguments showing the same text.
const char* why(int err) { return std::strerror(err); }
// A 64-bit number as the %lld conversion takes it.
long long for_lld(std::int64_t v) { return static_cast<long long>(v); }

std::string joined(const std::vector<int>& lines) {
    std::string out;
    for (const int line : lines) {
        if (!out.empty()) out += ", ";
        out += std::to_string(line);
    }
    return out;
}

// Ways a description is made: about a line of the file, or about a path;
// then its mend, if there is one.
described at_line(int line, std::string path, std::string text) {
    // The values are given by position: line, path, text, mend, by_hand. A new member of described
    // has to fit this order here and in at_path.
    return {line, std::move(path), std::move(text), {}, false};
}
described at_path(std::string path, std::string text) {
    return {std::nullopt, std::move(path), std::move(text), {}, false};
}
// Leaves by_hand false, so the mend is introduced by "Mend:" alone.
described mended(described d, std::string mend) {
    d.mend = std::move(mend);
    return d;
}
// The flag changes just the words put before the mend, in line_text and mend_text.
described mended_by_hand(described d, std::string mend) {
    d.mend = std::move(mend);
    d.by_hand = true;
    return d;
}

// The lines of the configuration file that every run refuses.
described refused(int line, const std::string& file, const std::string& what, int message) {
    return mended_by_hand(
        at_line(line, file,
                format("line %d: %s; every run of kestattach and kestdetach refuses the file "
                       "(message %d).",
                       line, what.c_str(), message)),
        format("correct line %d, or remove it.", line));
}

described say(const held_nowhere& r) {
    const std::string v = shown(r.volume), d = shown(r.device);
    return mended(at_line(r.line, r.volume,
                          format("line %d: %s is recorded attached to %s, but the driver holds it "
                                 "nowhere.",
                                 r.line, v.c_str(), d.c_str())),
                  format("kestattach -r -a (it attaches again every record marked attached); then "
                         "kestdetach %s if it was being detached.",
                         v.c_str()));
}

// The mend by command reaches further than this record, so the text also says which other records
// it would attach. also holds that part and has three forms.
described say(const held_not_recorded& r) {
    const std::string v = shown(r.volume), d = shown(r.device);
    std::string also;
    // An empty list is read as no other records, whatever r.others says. Whoever fills the item
    // must therefore name at least one when there are some.
    if (r.others_named.empty()) {
        also = "no other record is marked not attached";
    } else if (static_cast<std::size_t>(r.others) == r.others_named.size()) {
        also = "and also attaches the other records marked not attached: lines " +
               joined(r.others_named);
    } else {
        // The list holds just a part: with 12 others and 10 of them named, the text ends in "and 2
        // more".
        also = format("and also attaches the other records marked not attached: lines %s and "
                      "%lld more",
                      joined(r.others_named).c_str(),
                      for_lld(r.others - static_cast<std::int64_t>(r.others_named.size())));
    }
    return mended(at_line(r.line, r.volume,
                          format("line %d: the driver holds %s on %s, but the record says not "
                                 "attached.",
                                 r.line, v.c_str(), d.c_str())),
                  format("kestattach -a marks it attached (%s), or by hand change the last field "
                         "of line %d to yes; then kestdetach %s if it should not stay attached.",
                         also.c_str(), r.line, v.c_str()));
}

described say(const held_elsewhere& r) {
    const std::string v = shown(r.volume), held = shown(r.held_on), rec = shown(r.recorded_on);
    // The mend changes the record to agree with the driver, so it names held, the device in use,
    // and not rec.
    return mended_by_hand(
        at_line(r.line, r.volume,
                format("line %d: the driver holds %s on %s, but the record names %s.", r.line,
                       v.c_str(), held.c_str(), rec.c_str())),
        format("change the log device of line %d to %s and its last field to yes; then "
               "kestdetach %s if it should not stay attached.",
               r.line, held.c_str(), v.c_str()));
}

// No record names the volume, so there is no line number to give and the device serves as the
// path.
described say(const unrecorded_volume& r) {
    const std::string d = shown(r.device), v = shown(r.volume), dg = shown(r.disk_group);
    return mended_by_hand(
        at_path(r.device,
                format("%s: the driver holds %s there, but no record names it.", d.c_str(), v.c_str())),
        format("add the line \"%s %s %s yes\" to %s; then kestdetach %s if it should not stay "
               "attached.",
               dg.c_str(), d.c_str(), v.c_str(), ks_config_path, v.c_str()));
}

described say(const volume_missing& r) {
    return mended_by_hand(at_line(r.line, r.volume,
                                  format("line %d: the log volume %s does not exist.", r.line,
                                         shown(r.volume).c_str())),
                          format("correct the log volume of line %d, or remove the line.", r.line));
}

// Here the path is the device, the thing that is missing, where volume_missing gives the volume.
described say(const device_missing& r) {
    return mended_by_hand(at_line(r.line, r.device,
                                  format("line %d: the log device %s does not exist.", r.line,
                                         shown(r.device).c_str())),
                          format("correct the log device of line %d, or remove the line.", r.line));
}

// The finding is placed at r.line and points to the other line. The mend names neither, since
// removing one or the other ends the clash.
described say(const two_records& r) {
    return mended_by_hand(
        at_line(r.line, r.volume,
                format("line %d: names the log volume %s, as line %d does; every kestattach and "
                       "kestdetach of that volume fails (message 2766).",
                       r.line, shown(r.volume).c_str(), r.first_line)),
        "remove one of the two lines.");
}

// This and the next two differ just in the reason given; refused supplies the rest of the text and
// the mend.
described say(const refused_fields& r) {
    return refused(r.line, r.file, "is not a record of four fields", 2660);
}
described say(const refused_long_field& r) {
    return refused(r.line, r.file, "has a field longer than 63 characters", 2660);
}
described say(const refused_nul& r) {
    return refused(r.line, r.file, "begins with a NUL byte", 2660);
}

// Does not go through refused, because it quotes the field, has message 2661 and can offer a
// narrower mend than correcting the whole line.
described say(const refused_state& r) {
    return mended_by_hand(
        at_line(r.line, r.file,
                format("line %d: its last field %s is neither yes nor no; every run of kestattach "
                       "and kestdetach refuses the file (message 2661).",
                       r.line, shown(r.state).c_str())),
        "change it to yes or no.");
}

// The message number comes with the item, unlike in the other refusals, where it is fixed here.
// r.column is where the piece taken as a separate line begins.
described say(const refused_piece& r) {
    return mended_by_hand(
        at_line(r.line, r.file,
                format("line %d: is longer than 255 characters, and the commands take its "
                       "characters from %d on as a line of their own, which they refuse (message "
                       "%d).",
                       r.line, r.column, r.message)),
        format("shorten line %d.", r.line));
}

described say(const found::split_line& r) {
    // The empty path means that there is none to give; describe turns it into no value.
    return at_line(r.line, {},
                   format("line %d: is longer than 255 characters; the commands take its "
                          "characters from %d on as a record of its own.",
                          r.line, r.column));
}

described say(const found::repeated_binding& r) {
    return at_line(r.line, {},
                   format("line %d: repeats the binding of line %d; the commands keep one record, "
                          "with the state of line %d, and their next rewrite writes it once.",
                          r.line, r.first_line, r.line));
}

described say(const dropped_record& r) {
    // There is no mend, since the commands' own next rewrite takes the record out.
    return at_line(r.line, r.device,
                   format("line %d: %s is no local log device; the commands drop this record, and "
                          "their next rewrite of the file leaves it out.",
                          r.line, shown(r.device).c_str()));
}

// The parameter has no name because the type alone says everything: the paths are fixed.
described say(const backup_left&) {
    return mended(at_path(ks_config_bak_path,
                          format("%s: a backup left by a rewrite cut short; every later change "
                                 "fails (message 2662) until it is removed.",
                                 ks_config_bak_path)),
                  format("compare it with %s, then remove it (the configuration file is "
                         "complete).",
                         ks_config_path));
}

// The backup is the source of the mv and the configuration path its target, the reverse of their
// order in the first sentence. The last sentence matters to a reader of the report, as the records
// above it then come from the backup.
described say(const config_missing_backup&) {
    return mended(at_path(ks_config_path,
                          format("%s: missing while its backup %s exists; every run of kestattach "
                                 "and kestdetach fails (message 2692).",
                                 ks_config_path, ks_config_bak_path)),
                  format("put the backup back in its place (mv %s %s). The records shown are the "
                         "backup's.",
                         ks_config_bak_path, ks_config_path));
}

described say(const config_other&) {
    return mended_by_hand(
        at_path(ks_config_path,
                format("%s: is not a regular file; the commands take it as missing and cannot "
                       "replace it.",
                       ks_config_path)),
        "move it away and put the configuration file in its place.");
}

// The new file always has the same name, so the path is a constant; private lock files differ in
// name and bring theirs in the item.
described say(const fresh_left&) {
    return at_path(ks_config_new_path,
                   format("%s: left by a rewrite cut short; harmless: the next run that takes the "
                          "lock removes it.",
                          ks_config_new_path));
}

described say(const private_ended& r) {
    return at_path(r.path, format("%s: left by a run that has ended; harmless: the next run that "
                                  "takes the lock removes it.",
                                  shown(r.path).c_str()));
}

described say(const private_running& r) {
    // The pid is cast to int to match %d, here and in the other texts that show one.
    return at_path(r.path,
                   format("%s: belongs to the running process %d (a run taking the lock, or a "
                          "process that took over the id of one that ended); harmless.",
                          shown(r.path).c_str(), static_cast<int>(r.pid)));
}

// The 24 is part of the text and not computed, so it must be changed by hand if the size of a lock
// record changes.
described say(const lock_short& r) {
    return mended(at_path(ks_lock_path,
                          format("%s: holds %d of the 24 bytes of a lock record; every run of "
                                 "kestattach and kestdetach fails (message 2694) until it is "
                                 "removed.",
                                 ks_lock_path, r.bytes)),
                  "remove it by hand once no command runs.");
}

// The holder is named by r.command here and in lock_no_process, where no live process is left to
// name. run_in_progress and lock_foreign use r.process instead.
described say(const lock_ended& r) {
    return at_path(ks_lock_path,
                   format("%s: held by %s (pid %d), which has ended; harmless: the next run "
                          "replaces it.",
                          ks_lock_path, shown(r.command).c_str(), static_cast<int>(r.pid)));
}

// The mend is to wait and look again, not to touch the lock, because the holder is a running
// command.
described say(const run_in_progress& r) {
    return mended(at_path(ks_lock_path,
                          format("%s: held by the running command %s (pid %d) at every look; a run "
                                 "is in progress, and the state it passes through was not "
                                 "checked.",
                                 ks_lock_path, shown(r.process).c_str(), static_cast<int>(r.pid))),
                  "run kestcheck again once the run has ended.");
}

// The process in the lock is alive but is no command of this system, so waiting for it would not
// help and the mend is to remove the lock.
described say(const lock_foreign& r) {
    return mended(at_path(ks_lock_path,
                          format("%s: names pid %d, a running process (%s) that is not a command "
                                 "of this system; every run of kestattach and kestdetach fails "
                                 "(message 2667).",
                                 ks_lock_path, static_cast<int>(r.pid), shown(r.process).c_str())),
                  "remove it by hand once no command runs.");
}

// The advice stands in the text and not as a mend, because it holds on a condition the reader has
// to settle: whether the process is a run of kestattach or kestdetach.
described say(const lock_name_unknown& r) {
    return at_path(ks_lock_path,
                   format("%s: names pid %d, a running process whose command cannot be read (%s); "
                          "unless it is a run of kestattach or kestdetach, the lock blocks every "
                          "run: then remove it by hand once no command runs.",
                          ks_lock_path, static_cast<int>(r.pid), why(r.err)));
}

described say(const lock_no_process& r) {
    return at_path(ks_lock_path,
                   format("%s: held by %s with pid %d, which names no process; harmless: the next "
                          "run replaces it.",
                          ks_lock_path, shown(r.command).c_str(), static_cast<int>(r.pid)));
}

// Close to lock_name_unknown, but this one leaves open whether the lock blocks, and so gives no
// advice.
described say(const lock_name_failed& r) {
    return at_path(ks_lock_path,
                   format("%s: names pid %d, a running process whose command could not be read "
                          "(%s); whether the lock blocks the commands is unknown.",
                          ks_lock_path, static_cast<int>(r.pid), why(r.err)));
}

described say(const blocked&) {
    return at_path(ks_config_path,
                   format("%s: the commands refuse to run, or to rewrite the file, until the "
                          "findings on the configuration file and its lock are mended; mend those "
                          "first.",
                          ks_config_path));
}

// One text stands for all records here, in step with the driver column, which shows "?" in each
// row after an admin device error.
described say(const driver_unknown& r) {
    return mended(at_path(ks_admin_device,
                          format("%s: cannot be used (%s); the driver's state is unknown, and no "
                                 "record was checked against it.",
                                 ks_admin_device, why(r.err))),
                  "find out why, then run kestcheck again.");
}

// say_why_incomplete prints the text without the mend, so the text of an unknown answer has to
// make sense by itself.
described say(const answer_unknown& r) {
    return at_line(r.line, r.volume,
                   format("line %d: the driver's answer for %s is unknown (%s); the record was not "
                          "checked against the driver.",
                          r.line, shown(r.volume).c_str(), why(r.err)));
}

// The doubt is about volumes without a record, which are found by asking a device what it holds;
// the text says that such volumes may be missed.
described say(const device_unknown& r) {
    return at_path(r.device,
                   format("%s: which volumes the driver holds there is unknown (%s); volumes it "
                          "holds without a record may be missed.",
                          shown(r.device).c_str(), why(r.err)));
}

described say(const config_unknown& r) {
    return at_path(ks_config_path, format("%s: cannot be examined (%s); its records are unknown.",
                                          ks_config_path, why(r.err)));
}

described say(const config_unreadable& r) {
    return at_path(r.path, format("%s: cannot be read (%s); no record was checked.",
                                  shown(r.path).c_str(), why(r.err)));
}

described say(const lock_unknown& r) {
    return at_path(ks_lock_path,
                   format("%s: cannot be read (%s); whether it blocks the commands is unknown.",
                          ks_lock_path, why(r.err)));
}

// The error is shown as well, so that the reader sees which failure led to this answer.
described say(const config_dir_missing& r) {
    return at_path(ks_config_dir,
                   format("%s: there is no configuration directory (%s); no configuration was "
                          "checked.",
                          ks_config_dir, why(r.err)));
}

described say(const directory_unknown& r) {
    return at_path(ks_config_dir,
                   format("%s: its names cannot be read (%s); private lock files were not looked "
                          "at.",
                          ks_config_dir, why(r.err)));
}

described say(const name_unknown& r) {
    return at_path(r.path, format("%s: cannot be examined (%s).", shown(r.path).c_str(), why(r.err)));
}

// The path comes from the item, so one text serves whichever file names the process.
described say(const holder_unknown& r) {
    return at_path(r.path, format("%s: whether process %d runs is unknown (%s).",
                                  shown(r.path).c_str(), static_cast<int>(r.pid), why(r.err)));
}

described say(const volume_unknown& r) {
    return at_line(r.line, r.volume,
                   format("line %d: whether the log volume %s exists is unknown (%s).", r.line,
                          shown(r.volume).c_str(), why(r.err)));
}

// The directory is written out both as the path and in the text; the two have to stay the same.
described say(const devices_unlisted& r) {
    return at_path("/dev/kest", format("/dev/kest: its names cannot be read (%s); log devices "
                                       "that no record names were not asked what they hold.",
                                       why(r.err)));
}

described say(const device_node_unknown& r) {
    return at_path(r.device, format("%s: whether this log device exists is unknown (%s).",
                                    shown(r.device).c_str(), why(r.err)));
}

}  // namespace

// Joins the text and its mend into one line: a text ending in "nowhere." goes on with " Mend: " or
// " Mend by hand: ". The text must therefore be a finished sentence.
std::string described::line_text() const {
    if (mend.empty()) return text;
    return text + (by_hand ? " Mend by hand: " : " Mend: ") + mend;
}

// Gives the mend without the text, with "by hand: " in front when the flag is set, and an empty
// string for an item that has no mend.
std::string described::mend_text() const { return by_hand ? "by hand: " + mend : mend; }

// The path it returns is either absent or not empty, and has no control characters, so a caller
// can test has_value alone.
described describe(const item& i) {
    // The overload is chosen at compile time for each type the variant can hold, so a new type
    // without a matching say does not build. Its overload belongs above this function, where the
    // lambda can find it.
    described d = std::visit([](const auto& r) { return say(r); }, i);
    if (d.path.has_value()) {
        if (d.path->empty()) {
            d.path.reset();
        } else {
            // Cleaning here covers the overloads that pass a raw path. The length does not change,
            // so a path that was not empty stays so.
            d.path = shown(*d.path);
        }
    }
    return d;
}

// Replaces control characters one for one, so the length stays and the text fits on one line. A
// NUL becomes "?" too, which keeps c_str() from ending the text early. Bytes from 0x80 up pass
// unchanged, and with them UTF-8 letters.
std::string shown(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Where char is signed, a byte such as 0xc3 is negative and would count as less than 0x20;
        // the cast keeps it from being replaced.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

}  // namespace kestcheck
