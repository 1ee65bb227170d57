// The tokenizer: splits a line in place at runs of separator characters.
#include "runtime/tokenize.h"

#include "runtime/messages.h"

#include <cstring>

char* ks_tokens[KS_MAXTOKENS];
int ks_ntoken = 0;

void ks_tokenize(char* text, const char* separators) {
    ks_ntoken = 0;
    if (text == nullptr) {
        ks_tokens[0] = nullptr;
        return;
    }
    if (separators == nullptr) separators = "";
    char* save = nullptr;
    int n = 0;
    for (char* token = strtok_r(text, separators, &save); token != nullptr;
         token = strtok_r(nullptr, separators, &save)) {
        ks_tokens[n++] = token;
        if (n == KS_MAXTOKENS) {
            // No room is left for the null behind the last token.
            zr_iprintf(stderr, MM_ERROR, ":2691:Num tokens > KS_MAXTOKENS (%d)\n", KS_MAXTOKENS);
            return;
        }
    }
    ks_tokens[n] = nullptr;
    ks_ntoken = n;
}
