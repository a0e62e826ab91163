#pragma once
#include "pool/postgres/PgLink.h"
