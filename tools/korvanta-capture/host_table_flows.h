// The traffic table's rows as the flows korvanta-capture prints, read in
// place: each row's texts and its record's figures, nothing copied.
#pragma once

#include "capture/traffic_view.h"
#include "platform/win_types.h"
#include "tools/korvanta-capture/host_output.h"

class CTableFlows : public IHostFlows {
public:
    // Times are given from startTick on. The table's rows must not change
    // while this reads them.
    CTableFlows(const CTrafficTable& table, kv::DWORD startTick)
        : m_rows(table.Rows()), m_startTick(startTick) {}

    std::size_t Count() const override { return m_rows.size(); }
    FlowSize Size(std::size_t i) const override;
    HostFlow Flow(std::size_t i) const override;
    void Prefetch(std::size_t i, bool far) const override;

private:
    const CTrafficTable::RowList& m_rows;
    kv::DWORD m_startTick;
};
