#include "dose/dosis.h"

#include "core/protocol.h"

namespace qv {

void free_dosis_struct(dosis_ptr& record) {
    if (!record) {
        write_protocol("!!!free_dosis_struct: no correct pointer!");
        return;
    }
    if (record->p_fluenz_sp)
        free_spectrum(record->p_fluenz_sp);
    else
        write_protocol("!!!free_dosis_struct: p_fluenz_sp not correct");
    if (record->p_dosis_sp)
        free_spectrum(record->p_dosis_sp);
    else
        write_protocol("!!!free_dosis_struct: p_dosis_sp not correct");
    record.reset();
}

} // namespace qv
