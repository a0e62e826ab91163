/*
 * Reports how deeply brackets nest in JSON text without parsing it. Brackets inside strings are
 * not counted, and scanning stops as soon as the limit is passed.
 */
#include "common/JsonNesting.h"

int JsonNestingDepth(std::string_view text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The escaped character is skipped, so \" leaves the string open.
            if (c == '\\')
                ++i;   // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                // Returning here means any text nested too deeply reports exactly limit + 1.
                if (deepest > limit)
                    return deepest;
            }
            break;
        case ']':
        case '}':
            // A closer with no opener leaves depth at zero, so stray closers cannot hide later
            // openers.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}
