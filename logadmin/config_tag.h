// The volume-manager tag of a log volume and the cleaning of the configuration
// list. A bound log volume carries in the putil1 attribute of its volume
// record the tag word, the log device's minor number and yes or no, such as
// "kest,5,yes" for a volume attached through /dev/kest/zrlog5.
#pragma once

// The tag word that opens every putil1 value written here.
extern const char kes_tag[];

inline constexpr const char* ks_zredit_path = "/usr/sbin/zredit";

// Sets the putil1 tag of the log volume's record through the volume manager's
// record editor: attached 1 (or any value other than 0 and -1) writes yes, 0
// writes no, -1 clears the attribute. 0: tagged, or nothing to do (no disk
// group, no editor); 1: the log device cannot be examined or the editor
// failed. Writes no message.
int ks_config_putil(const char* dg, const char* dev, const char* log, int attached);

// Drops from the configuration list every record whose log device is not a
// local log device (/dev/kest/zrlog...), clearing its volume's tag.
void ks_config_clean();
