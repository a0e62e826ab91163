#include "service/Reply.h"
#include "pool/Store.h"
