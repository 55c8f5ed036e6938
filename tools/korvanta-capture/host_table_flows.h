// The traffic table's rows as the flows korvanta-capture prints, read in
// place: each row's texts and its record's figures, nothing copied. The
// texts of a flow's key (addresses, ports, protocol) are made from the
// record as a flow is read, unless the table holds them.
#pragma once

#include "capture/traffic_view.h"
#include "platform/base/win_types.h"
#include "tools/korvanta-capture/host_output.h"

#include <vector>

class CTableFlows : public IHostFlows {
public:
    // Times are given from startTick on. The table's rows must not change
    // while this reads them.
    CTableFlows(const CTrafficTable& table, kv::DWORD startTick);

    // Hides the columns of table that the host shows from the records: the
    // byte count always, and the key's texts, which are then made only for
    // the flows printed. Host names stay in the table while names are
    // resolved: their texts are what the look-up gave when the row was made.
    // The tick columns stay only when ticks are shown (the JSON document
    // has none); a table that shows no column keeps no texts at all.
    static void PrepareTable(CTrafficTable& table, bool resolvingNames, bool ticksShown);

    std::size_t Count() const override { return m_rows.size(); }
    FlowSize Size(std::size_t i) const override;
    HostFlow Flow(std::size_t i, HostFlowTexts& texts, bool ticks) const override;
    void Prefetch(std::size_t i, bool far) const override;

private:
    const CTrafficTable::RowList& m_rows;
    kv::DWORD m_startTick;
    // Each row's record, side by side: ordering and printing the flows then
    // reads a row only for a text the table holds.
    std::vector<const FLOW_RECORD*> m_records;
    bool m_shown[kTrafficColumns];
    bool m_keyTextsInRows; // some text of the key is held by the table
};
