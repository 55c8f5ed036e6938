#include "tools/korvanta-capture/host_table_flows.h"

#include "capture/traffic_list.h"

FlowSize CTableFlows::Size(std::size_t i) const {
    const FLOW_RECORD* record = m_rows[i].data;
    return record ? FlowSize{record->dwBytes, record->dwFirstSeen - m_startTick} : FlowSize{};
}

HostFlow CTableFlows::Flow(std::size_t i) const {
    const CTrafficTable::Row& row = m_rows[i];
    HostFlow flow;
    flow.src = row.text[kColSrcHost];
    flow.sport = row.text[kColSrcPort];
    flow.dst = row.text[kColDestHost];
    flow.dport = row.text[kColDestPort];
    flow.proto = row.text[kColProto];
    flow.tickBytes = row.text[kColTickBytes];
    flow.avgRate = row.text[kColAvgRate];
    if (const FLOW_RECORD* record = row.data) {
        flow.bytes = record->dwBytes;
        flow.firstSeenMs = record->dwFirstSeen - m_startTick;
        flow.lastSeenMs = record->dwLastSeen - m_startTick;
    }
    return flow;
}

void CTableFlows::Prefetch(std::size_t i, bool far) const {
    const CTrafficTable::Row& row = m_rows[i];
    if (far) {
        // The record's address and the texts that are printed span the
        // row's first two lines, wherever the row starts.
        const char* bytes = reinterpret_cast<const char*>(&row);
        __builtin_prefetch(bytes);
        __builtin_prefetch(bytes + 64);
        __builtin_prefetch(bytes + sizeof row - 1);
    } else if (row.data) {
        __builtin_prefetch(row.data);
    }
}
