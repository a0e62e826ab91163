#include "service/Reply.h"
#include "pool/Store.h"
#include "history/Record.h"
