/*
 * Sets up and queries the hand state both strummers share. The shared parameters come from a fixed
 * table plus the strum-type enum. The ten natural-strum and slot parameters are configured through
 * strum_rules, but entering them in the list is a separate call, so each strummer picks its own
 * order.
 */
#include "modules/strumming/strum_hand.h"

#include "engine/parameter_table.h"
#include "modules/strumming/strum_rules.h"

void StrumHand::initHandParameters()
{
    parameters_init({
        {strumSpeed, kStrumSpeedId, 0.0f, 1.0f, 0.5f, "strum_speed", UnitMidiPercent},
        {strumVeloMod, kStrumVeloModId, -3.0f, 3.0f, 0.0f, "strum_velo_mod", UnitNumber},
    });
    strumType.initWithItems(kStrumTypeId, 0, "strum_type", "Mechanical", "Natural", nullptr);
    // Runs before the strummer calls addNaturalAndSlotParameters, so the parameters already carry
    // their ids, names and defaults when they are entered.
    strum_rules::setUpNaturalAndSlotParameters(strum_rules::naturalAndSlotParameters(*this));
}

void StrumHand::addNaturalAndSlotParameters()
{
    for (DirectParameter* p : strum_rules::naturalAndSlotParameters(*this))
        addParameter(p, 0);
}

float StrumHand::slotModulation(int target) const
{
    // Both slots are summed. Two slots on the same source and target therefore double its effect,
    // and a slot on target 1 can cancel another slot on target 2.
    return strum_rules::slotAmount(sources, kSourceCount, modCtrl1Type.value, modCtrl1Target.value, target) +
           strum_rules::slotAmount(sources, kSourceCount, modCtrl2Type.value, modCtrl2Target.value, target);
}

int StrumHand::heldCount() const
{
    return strum_rules::heldCount(held);
}

int StrumHand::lowestHeld() const
{
    return strum_rules::lowestHeld(held);
}

int StrumHand::highestHeld() const
{
    return strum_rules::highestHeld(held);
}
