#include "pool/Store.h"

#include "service/X.h"
