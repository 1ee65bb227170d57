#include "tools/kestcheck/kestcheck_report.h"

#include "host/log_driver.h"
#include "logadmin/config_file.h"
#include "logadmin/config_lock.h"
#include "runtime/messages.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kestcheck {
namespace {

// kestcheck's texts are its own: no catalogue of the platform has them, so
// their numbers are never looked up there.
constexpr long report_flags = MM_NOSTD | MM_NOGET;

const char* text_of(int err) { return std::strerror(err); }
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

void print_item(const item& i, const char* p) {
    std::FILE* out = stdout;
    const std::string a = shown(i.path);
    const std::string b = shown(i.path2);
    const std::string c = shown(i.path3);
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    const char* pc = c.c_str();
    const char* why = text_of(i.err);
    switch (i.code) {
        case item_code::held_nowhere:
            zr_iprintf(out, report_flags,
                       ":5120:%sline %d: %s is recorded attached to %s, but the driver holds it "
                       "nowhere. Mend: kestattach -r -a (it attaches again every record marked "
                       "attached); then kestdetach %s if it was being detached.\n",
                       p, i.line, pa, pb, pa);
            break;
        case item_code::held_not_recorded:
            if (i.lines.empty()) {
                zr_iprintf(out, report_flags,
                           ":5121:%sline %d: the driver holds %s on %s, but the record says not "
                           "attached. Mend: kestattach -a marks it attached (no other record is "
                           "marked not attached), or by hand change the last field of line %d to "
                           "yes; then kestdetach %s if it should not stay attached.\n",
                           p, i.line, pa, pb, i.line, pa);
            } else if (static_cast<std::size_t>(i.number) == i.lines.size()) {
                zr_iprintf(out, report_flags,
                           ":5122:%sline %d: the driver holds %s on %s, but the record says not "
                           "attached. Mend: kestattach -a marks it attached (and also attaches the "
                           "other records marked not attached: lines %s), or by hand change the "
                           "last field of line %d to yes; then kestdetach %s if it should not stay "
                           "attached.\n",
                           p, i.line, pa, pb, joined(i.lines).c_str(), i.line, pa);
            } else {
                zr_iprintf(out, report_flags,
                           ":5123:%sline %d: the driver holds %s on %s, but the record says not "
                           "attached. Mend: kestattach -a marks it attached (and also attaches the "
                           "other records marked not attached: lines %s and %lld more), or by "
                           "hand change the last field of line %d to yes; then kestdetach %s if "
                           "it should not stay attached.\n",
                           p, i.line, pa, pb, joined(i.lines).c_str(),
                           for_lld(i.number - static_cast<std::int64_t>(i.lines.size())), i.line,
                           pa);
            }
            break;
        case item_code::held_elsewhere:
            zr_iprintf(out, report_flags,
                       ":5124:%sline %d: the driver holds %s on %s, but the record names %s. Mend "
                       "by hand: change the log device of line %d to %s and its last field to "
                       "yes; then kestdetach %s if it should not stay attached.\n",
                       p, i.line, pa, pb, pc, i.line, pb, pa);
            break;
        case item_code::unrecorded_volume:
            zr_iprintf(out, report_flags,
                       ":5125:%s%s: the driver holds %s there, but no record names it. Mend by "
                       "hand: add the line \"%s %s %s yes\" to %s; then kestdetach %s if it "
                       "should not stay attached.\n",
                       p, pa, pb, pc, pa, pb, ks_config_path, pb);
            break;
        case item_code::volume_missing:
            zr_iprintf(out, report_flags,
                       ":5126:%sline %d: the log volume %s does not exist. Mend by hand: correct "
                       "the log volume of line %d, or remove the line.\n",
                       p, i.line, pa, i.line);
            break;
        case item_code::device_missing:
            zr_iprintf(out, report_flags,
                       ":5127:%sline %d: the log device %s does not exist. Mend by hand: correct "
                       "the log device of line %d, or remove the line.\n",
                       p, i.line, pa, i.line);
            break;
        case item_code::two_records:
            zr_iprintf(out, report_flags,
                       ":5128:%sline %d: names the log volume %s, as line %d does; every "
                       "kestattach and kestdetach of that volume fails (message 2766). Mend by "
                       "hand: remove one of the two lines.\n",
                       p, i.line, pa, i.line2);
            break;
        case item_code::refused_fields:
            zr_iprintf(out, report_flags,
                       ":5130:%sline %d: is not a record of four fields; every run of kestattach "
                       "and kestdetach refuses the file (message 2660). Mend by hand: correct "
                       "line %d, or remove it.\n",
                       p, i.line, i.line);
            break;
        case item_code::refused_long_field:
            zr_iprintf(out, report_flags,
                       ":5131:%sline %d: has a field longer than 63 characters; every run of "
                       "kestattach and kestdetach refuses the file (message 2660). Mend by hand: "
                       "correct line %d, or remove it.\n",
                       p, i.line, i.line);
            break;
        case item_code::refused_nul:
            zr_iprintf(out, report_flags,
                       ":5132:%sline %d: begins with a NUL byte; every run of kestattach and "
                       "kestdetach refuses the file (message 2660). Mend by hand: correct line "
                       "%d, or remove it.\n",
                       p, i.line, i.line);
            break;
        case item_code::refused_state:
            zr_iprintf(out, report_flags,
                       ":5133:%sline %d: its last field %s is neither yes nor no; every run of "
                       "kestattach and kestdetach refuses the file (message 2661). Mend by hand: "
                       "change it to yes or no.\n",
                       p, i.line, pa);
            break;
        case item_code::refused_piece:
            zr_iprintf(out, report_flags,
                       ":5134:%sline %d: is longer than 255 characters, and the commands take its "
                       "characters from %lld on as a line of their own, which they refuse "
                       "(message %lld). Mend by hand: shorten line %d.\n",
                       p, i.line, for_lld(i.number), for_lld(i.number2), i.line);
            break;
        case item_code::split_line:
            zr_iprintf(out, report_flags,
                       ":5135:%sline %d: is longer than 255 characters; the commands take its "
                       "characters from %lld on as a record of its own.\n",
                       p, i.line, for_lld(i.number));
            break;
        case item_code::repeated_binding:
            zr_iprintf(out, report_flags,
                       ":5136:%sline %d: repeats the binding of line %d; the commands keep one "
                       "record, with the state of line %d, and their next rewrite writes it "
                       "once.\n",
                       p, i.line, i.line2, i.line);
            break;
        case item_code::dropped_record:
            zr_iprintf(out, report_flags,
                       ":5137:%sline %d: %s is no local log device; the commands drop this "
                       "record, and their next rewrite of the file leaves it out.\n",
                       p, i.line, pa);
            break;
        case item_code::backup_left:
            zr_iprintf(out, report_flags,
                       ":5140:%s%s: a backup left by a rewrite cut short; every later change "
                       "fails (message 2662) until it is removed. Mend: compare it with %s, then "
                       "remove it (the configuration file is complete).\n",
                       p, ks_config_bak_path, ks_config_path);
            break;
        case item_code::config_missing_backup:
            zr_iprintf(out, report_flags,
                       ":5141:%s%s: missing while its backup %s exists; every run of kestattach "
                       "and kestdetach fails (message 2692). Mend: put the backup back in its "
                       "place (mv %s %s). The records shown are the backup's.\n",
                       p, ks_config_path, ks_config_bak_path, ks_config_bak_path, ks_config_path);
            break;
        case item_code::config_other:
            zr_iprintf(out, report_flags,
                       ":5142:%s%s: is not a regular file; the commands take it as missing and "
                       "cannot replace it. Mend by hand: move it away and put the configuration "
                       "file in its place.\n",
                       p, ks_config_path);
            break;
        case item_code::fresh_left:
            zr_iprintf(out, report_flags,
                       ":5143:%s%s: left by a rewrite cut short; harmless: the next run that "
                       "takes the lock removes it.\n",
                       p, ks_config_new_path);
            break;
        case item_code::private_ended:
            zr_iprintf(out, report_flags,
                       ":5144:%s%s: left by a run that has ended; harmless: the next run that "
                       "takes the lock removes it.\n",
                       p, pa);
            break;
        case item_code::private_running:
            zr_iprintf(out, report_flags,
                       ":5145:%s%s: belongs to the running process %lld (a run taking the lock, "
                       "or a process that took over the id of one that ended); harmless.\n",
                       p, pa, for_lld(i.number));
            break;
        case item_code::lock_short:
            zr_iprintf(out, report_flags,
                       ":5146:%s%s: holds %lld of the 24 bytes of a lock record; every run of "
                       "kestattach and kestdetach fails (message 2694) until it is removed. "
                       "Mend: remove it by hand once no command runs.\n",
                       p, ks_lock_path, for_lld(i.number));
            break;
        case item_code::lock_ended:
            zr_iprintf(out, report_flags,
                       ":5147:%s%s: held by %s (pid %lld), which has ended; harmless: the next "
                       "run replaces it.\n",
                       p, ks_lock_path, pa, for_lld(i.number));
            break;
        case item_code::lock_command:
            zr_iprintf(out, report_flags,
                       ":5148:%s%s: held by the running command %s (pid %lld); the state may be "
                       "changing under the check.\n",
                       p, ks_lock_path, pa, for_lld(i.number));
            break;
        case item_code::lock_foreign:
            zr_iprintf(out, report_flags,
                       ":5149:%s%s: names pid %lld, a running process (%s) that is not a command "
                       "of this system; every run of kestattach and kestdetach fails (message "
                       "2667). Mend: remove it by hand once no command runs.\n",
                       p, ks_lock_path, for_lld(i.number), pa);
            break;
        case item_code::lock_name_unknown:
            zr_iprintf(out, report_flags,
                       ":5150:%s%s: names pid %lld, a running process whose command cannot be "
                       "read (%s); unless it is a run of kestattach or kestdetach, the lock "
                       "blocks every run: then remove it by hand once no command runs.\n",
                       p, ks_lock_path, for_lld(i.number), why);
            break;
        case item_code::lock_no_process:
            zr_iprintf(out, report_flags,
                       ":5151:%s%s: held by %s with pid %lld, which names no process; harmless: "
                       "the next run replaces it.\n",
                       p, ks_lock_path, pa, for_lld(i.number));
            break;
        case item_code::lock_name_failed:
            zr_iprintf(out, report_flags,
                       ":5152:%s%s: names pid %lld, a running process whose command could not be "
                       "read (%s); whether the lock blocks the commands is unknown.\n",
                       p, ks_lock_path, for_lld(i.number), why);
            break;
        case item_code::blocked:
            zr_iprintf(out, report_flags,
                       ":5158:%s%s: the commands refuse to run, or to rewrite the file, until the "
                       "findings on the configuration file and its lock are mended; mend those "
                       "first.\n",
                       p, ks_config_path);
            break;
        case item_code::driver_unknown:
            zr_iprintf(out, report_flags,
                       ":5160:%s%s: cannot be used (%s); the driver's state is unknown, and no "
                       "record was checked against it. Mend: find out why, then run kestcheck "
                       "again.\n",
                       p, ks_admin_device, why);
            break;
        case item_code::answer_unknown:
            zr_iprintf(out, report_flags,
                       ":5161:%sline %d: the driver's answer for %s is unknown (%s); the record "
                       "was not checked against the driver.\n",
                       p, i.line, pa, why);
            break;
        case item_code::device_unknown:
            zr_iprintf(out, report_flags,
                       ":5162:%s%s: which volumes the driver holds there is unknown (%s); volumes "
                       "it holds without a record may be missed.\n",
                       p, pa, why);
            break;
        case item_code::config_unknown:
            zr_iprintf(out, report_flags,
                       ":5163:%s%s: cannot be examined (%s); its records are unknown.\n", p,
                       ks_config_path, why);
            break;
        case item_code::config_unreadable:
            zr_iprintf(out, report_flags,
                       ":5164:%s%s: cannot be read (%s); no record was checked.\n", p, pa, why);
            break;
        case item_code::lock_unknown:
            zr_iprintf(out, report_flags,
                       ":5165:%s%s: cannot be read (%s); whether it blocks the commands is "
                       "unknown.\n",
                       p, ks_lock_path, why);
            break;
        case item_code::directory_unknown:
            zr_iprintf(out, report_flags,
                       ":5166:%s%s: its names cannot be read (%s); private lock files were not "
                       "looked at.\n",
                       p, ks_config_dir, why);
            break;
        case item_code::name_unknown:
            zr_iprintf(out, report_flags, ":5167:%s%s: cannot be examined (%s).\n", p, pa, why);
            break;
        case item_code::holder_unknown:
            zr_iprintf(out, report_flags, ":5168:%s%s: whether process %lld runs is unknown (%s).\n",
                       p, pa, for_lld(i.number), why);
            break;
        case item_code::volume_unknown:
            zr_iprintf(out, report_flags,
                       ":5169:%sline %d: whether the log volume %s exists is unknown (%s).\n", p,
                       i.line, pa, why);
            break;
        case item_code::devices_unlisted:
            zr_iprintf(out, report_flags,
                       ":5171:%s/dev/kest: its names cannot be read (%s); log devices that no "
                       "record names were not asked what they hold.\n",
                       p, why);
            break;
        case item_code::device_node_unknown:
            zr_iprintf(out, report_flags,
                       ":5170:%s%s: whether this log device exists is unknown (%s).\n", p, pa, why);
            break;
    }
}

}  // namespace

std::string shown(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

std::string driver_column(const check_state& state, std::size_t record) {
    if (!state.driver_asked || state.admin_err != 0) return "?";
    const volume_answer& answer = state.views[record].driver;
    switch (answer.is) {
        case binding::held: return shown(answer.device);
        case binding::none: return "-";
        case binding::unknown: break;
    }
    return "?";
}

void print_report(const check_state& state, const verdict& v, const report_options& options) {
    const auto& records = state.scan.records;
    if (!options.quiet) {
        if (!options.parsable) {
            if (records.empty()) {
                zr_iprintf(stdout, report_flags, ":5114:No records to check\n");
            } else {
                zr_iprintf(stdout, report_flags,
                           ":5110:Disk group   Log device        Log volume                     "
                           "Recorded Driver\n");
            }
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            const config_record& r = records[i];
            const std::string dg = shown(r.dg), dev = shown(r.dev), log = shown(r.log),
                              st = shown(r.state), driver = driver_column(state, i);
            if (options.parsable) {
                zr_iprintf(stdout, report_flags, ":5112:%s\t%s\t%s\t%s\t%s\n", dg.c_str(),
                           dev.c_str(), log.c_str(), st.c_str(), driver.c_str());
            } else {
                zr_iprintf(stdout, report_flags, ":5111:%-12s %-17s %-30s %-8s %s\n", dg.c_str(),
                           dev.c_str(), log.c_str(), st.c_str(), driver.c_str());
            }
        }
    }

    int findings = 0;
    int notes = 0;
    for (const item& i : v.items) {
        const bool finding = i.kind == item_kind::finding;
        (finding ? findings : notes) += 1;
        const char* prefix = options.parsable ? (finding ? "finding\t" : "note\t")
                                              : (finding ? "finding: " : "note: ");
        print_item(i, prefix);
    }
    if (!options.quiet && !options.parsable) {
        zr_iprintf(stdout, report_flags, ":5180:Findings: %d, notes: %d\n", findings, notes);
    }
    if (v.incomplete()) {
        std::fflush(stdout);
        zr_iprintf(stderr, MM_ERROR | MM_NOGET,
                   ":5190:The check could not be completed; the report says what is unknown\n");
    }
}

}  // namespace kestcheck
