// The tokenizer: splits a text in place; the results are in
// ks_tokens[0 .. ks_ntoken-1] until the next call.
#pragma once

inline constexpr int KS_MAXTOKENS = 128;
extern char* ks_tokens[KS_MAXTOKENS];
extern int ks_ntoken;
void ks_tokenize(char* text, const char* separators);
