// Placeholder until this module is built.
#include "objects/property.h"

#include "host/osdepend.h"

namespace corvek {

void load_property(zword, zword) { fatal("load_property is not built yet"); }
void store_property(zword, zword, zword) { fatal("store_property is not built yet"); }
void load_next_property(zword, zword) { fatal("load_next_property is not built yet"); }
void load_property_address(zword, zword) { fatal("load_property_address is not built yet"); }
void load_property_length(zword) { fatal("load_property_length is not built yet"); }
void load_word(zword, zword) { fatal("load_word is not built yet"); }
void load_byte(zword, zword) { fatal("load_byte is not built yet"); }
void store_word(zword, zword, zword) { fatal("store_word is not built yet"); }
void store_byte(zword, zword, zword) { fatal("store_byte is not built yet"); }
void scan_data(int, const zword*) { fatal("scan_data is not built yet"); }
void move_data(zword, zword, zword) { fatal("move_data is not built yet"); }

} // namespace corvek
