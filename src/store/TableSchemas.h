#pragma once

// The program's own tables, with their fields in file order.

#include "store/TvdqMemTable.h"

#include <vector>

namespace store {

std::vector<FieldDef> impresaFields();   // TabellaImpresa
std::vector<FieldDef> clientiFields();   // TabellaClienti

} // namespace store
