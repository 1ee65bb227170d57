/*
 * Holds the option flags and operand strings the command's sources share.
 */
#include "command/front_end.h"

int ks_vbsflag = 0;
int aopt = 0;
int attach_all = 0;
int detach_all = 0;
int recover_mode = 0;
int detach_mode = 0;

char* ks_dg = nullptr;
char* ks_dev = nullptr;
char* ks_log = nullptr;
