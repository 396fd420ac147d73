#pragma once

// The program's own tables, with their fields in file order.

#include "store/TvdqMemTable.h"

#include <vector>

namespace store {

std::vector<FieldDef> impresaFields();   // TabellaImpresa
std::vector<FieldDef> clientiFields();   // TabellaClienti
// TabellaDichiarazioni, the register of issued declarations: number and year, the customer, the
// declaration date, the time of issue, the file relative to the archive folder with its SHA-256
// and size, the signer (empty when unsigned), the number it replaces ("12/2026", null when none)
// and what the last check found ("mancante", "modificato"; null when the file is as issued), then
// the row's checksum over all these (eight hex digits of a CRC-32).
std::vector<FieldDef> dichiarazioniFields();

} // namespace store
