// Volume-manager tags of log volumes, and the cleaning of the configuration
// list of records that are not this host's local log devices.
#include "logadmin/config_tag.h"

#include "host/host.h"
#include "logadmin/config_file.h"
#include "runtime/path_tests.h"

#include <cstring>
#include <string>

const char kes_tag[] = "kest";

namespace {

// Records of any other log device (cluster log devices among them) are not
// served through the configuration file.
constexpr char local_prefix[] = "/dev/kest/zrlog";
constexpr std::size_t local_prefix_len = sizeof local_prefix - 1;

}  // namespace

int ks_config_putil(const char* dg, const char* dev, const char* log, int attached) {
    if (dg == nullptr) return 0;
    if (ks_file_exist(ks_zredit_path) == -1) return 0;
    kest::host_stat st;
    if (dev == nullptr || host().stat(dev, &st) != 0) return 1;

    std::string assignment = "putil1=";
    if (attached != -1) {
        assignment += kes_tag;
        assignment += ',';
        assignment += std::to_string(kest::host::dev_minor(st.rdev));
        assignment += attached != 0 ? ",yes" : ",no";
    }
    const char* record = ks_basename(log != nullptr ? log : "");

    // The editor gets its arguments as they are, never through a command
    // interpreter; its complaints are not the command's to show.
    kest::child_spec editor;
    editor.path = ks_zredit_path;
    editor.argv = {ks_zredit_path, "-g", dg, "-f", "set", assignment, record};
    editor.err = kest::child_stream::null;
    kest::child_result result;
    if (host().run(editor, &result) != 0) return 1;
    return result.exited() && result.exit_code() == 0 ? 0 : 1;
}

void ks_config_clean() {
    // Each dropped record is removed and its tag cleared before the walk goes
    // on from the record that followed it; the records before it have been
    // looked at already and are unchanged, so this visits what a walk that
    // starts over from the head after each removal would, once each.
    ks_cfgrec* r = ks_cfgptr;
    while (r != nullptr) {
        ks_cfgrec* next = r->cfg_next;
        if (std::strncmp(r->cfg_dev, local_prefix, local_prefix_len) != 0) {
            // The record is released by the removal: keep its texts.
            const std::string dg(r->cfg_dg, strnlen(r->cfg_dg, sizeof r->cfg_dg));
            const std::string dev(r->cfg_dev, strnlen(r->cfg_dev, sizeof r->cfg_dev));
            const std::string log(r->cfg_log, strnlen(r->cfg_log, sizeof r->cfg_log));
            ks_config_rm(dg.c_str(), dev.c_str(), log.c_str());
            ks_config_putil(dg.c_str(), dev.c_str(), log.c_str(), -1);
        }
        r = next;
    }
}
