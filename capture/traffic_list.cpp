#include "capture/traffic_list.h"

#include "capture/ns_cache.h"
#include "capture/services.h"
#include "capture/settings.h"
#include "capture/traffic_view.h"
#include "platform/system_clock.h"

#include <arpa/inet.h>
#include <cstdio>

char g_szProtoNames[256][20] = {
    "Reserved",     "ICMP",         "IGMP",         "GGP",          "IP",           "ST",
    "TCP",          "UCL",          "EGP",          "IGP",          "BBN-RCC-MON",  "NVP-II",
    "PUP",          "ARGUS",        "EMCON",        "XNET",         "CHAOS",        "UDP",
    "MUX",          "DCN-MEAS",     "HMP",          "PRM",          "XNS-IDP",      "TRUNK-1",
    "TRUNK-2",      "LEAF-1",       "LEAF-2",       "RDP",          "IRTP",         "ISO-TP4",
    "NETBLT",       "MFE-NSP",      "MERIT-INP",    "SEP",          "3PC",          "IDPR",
    "XTP",          "DDP",          "IDPR-CMTP",    "TP++",         "IL",           "SIP",
    "SDRP",         "SIP-SR",       "SIP-FRAG",     "IDRP",         "RSVP",         "GRE",
    "MHRP",         "BNA",          "SIPP-ESP",     "SIPP-AH",      "I-NLSP",       "SWIPE",
    "NHRP",         "unknown (55)", "unknown (56)", "unknown (57)", "unknown (58)", "unknown (59)",
    "unknown (60)", "unknown (61)", "CFTP",         "unknown (63)", "SAT-EXPAK",    "KRYPTOLAN",
    "RVD",          "IPPC",         "unknown (68)", "SAT-MON",      "VISA",         "IPCV",
    "CPNX",         "CPHB",         "WSN",          "PVP",          "BR-SAT-MON",   "SUN-ND",
    "WB-MON",       "WB-EXPAK",     "ISO-IP",       "VMTP",         "SECURE-VMTP",  "VINES",
    "TTP",          "NSFNET-IGP",   "DGP",          "TCF",          "IGRP",         "OSPFIGP",
    "Sprite-RPC",   "LARP",         "MTP",          "AX.25",        "IPIP",         "MICP",
    "SCC-SP",       "ETHERIP",      "ENCAP",        "unknown (99)", "GMTP",
};

namespace {

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

std::size_t FLOW_KEY_HASH::operator()(const FLOW_KEY& k) const noexcept {
    const std::uint64_t addrs = (std::uint64_t{k.dwSrcAddr} << 32) | k.dwDestAddr;
    const std::uint64_t rest =
        (std::uint64_t{k.wSrcPort} << 24) | (std::uint64_t{k.wDestPort} << 8) | k.bProto;
    return static_cast<std::size_t>(Mix(addrs) ^ Mix(rest + 0x632BE59BD9B4E019ull));
}

CTrafficList::CTrafficList() : m_pfnTick(&kv::GetTickCount) {
    for (int i = 101; i < 256; ++i)
        std::snprintf(g_szProtoNames[i], sizeof g_szProtoNames[i], "unknown (%d)", i);
}

CTrafficList::~CTrafficList() = default;

const FLOW_RECORD* CTrafficList::GetFlow(int row) const {
    if (row < 0 || row >= GetFlowCount())
        return nullptr;
    return m_rows[static_cast<std::size_t>(row)].get();
}

int CTrafficList::FindFlow() const {
    const auto it = m_index.find(m_Key);
    return it == m_index.end() ? -1 : it->second;
}

void CTrafficList::SetNumber(int row, int column, kv::DWORD value) {
    std::snprintf(m_szText, sizeof m_szText, "%u", static_cast<unsigned>(value));
    g_pTrafficView->SetItemText(row, column, m_szText);
}

void CTrafficList::SetPortText(int row, int column, kv::WORD portNet) {
    const kv::WORD port = ntohs(portNet);
    if (const char* name = g_ServicesParser.GetServiceName(port, m_Key.bProto)) {
        g_pTrafficView->SetItemText(row, column, name);
        return;
    }
    std::snprintf(m_szText, sizeof m_szText, "%u", static_cast<unsigned>(port));
    g_pTrafficView->SetItemText(row, column, m_szText);
}

void CTrafficList::AddFlow(kv::DWORD length) {
    const kv::DWORD now = m_pfnTick();
    auto record = std::make_unique<FLOW_RECORD>(FLOW_RECORD{m_Key, now, now, length, 0});
    const int count = GetFlowCount();

    if (ITrafficView* view = g_pTrafficView) {
        const int row =
            view->InsertItem(count, g_NSCashe.GetHostName(m_Key.dwSrcAddr), record.get());
        if (row != -1) {
            view->SetItemText(row, kColDestHost, g_NSCashe.GetHostName(m_Key.dwDestAddr));
            view->SetItemText(row, kColProto, g_szProtoNames[m_Key.bProto]);
            SetNumber(row, kColBytes, length);
            SetPortText(row, kColSrcPort, m_Key.wSrcPort);
            SetPortText(row, kColDestPort, m_Key.wDestPort);
        }
        if (count == 0)
            view->Invalidate(true);
        // A refused row is not kept: the next datagram with this key tries again.
        if (row == -1)
            return;
    }

    m_index.try_emplace(m_Key, count);
    m_rows.push_back(std::move(record));
}

void CTrafficList::UpdateFlow(int row, kv::DWORD length) {
    if (row < 0 || row >= GetFlowCount())
        return;
    FLOW_RECORD& record = *m_rows[static_cast<std::size_t>(row)];
    record.dwBytes += length;
    record.dwLastSeen = m_pfnTick();
    if (g_pTrafficView)
        SetNumber(row, kColBytes, record.dwBytes);
}

void CTrafficList::AgeFlows() {
    ITrafficView* view = g_pTrafficView;
    std::size_t kept = 0;
    std::size_t firstRemoved = m_rows.size();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        FLOW_RECORD& record = *m_rows[i];
        const kv::DWORD now = m_pfnTick();
        const int row = static_cast<int>(kept); // the row's index in the view right now
        if (now - record.dwLastSeen > g_Settings.m_dwIdleTimeout) {
            if (view)
                view->DeleteItem(row);
            m_rows[i].reset();
            if (firstRemoved == m_rows.size())
                firstRemoved = kept;
            continue;
        }
        if (view)
            SetNumber(row, kColTickBytes, record.dwBytes - record.dwBytesAtTick);
        record.dwBytesAtTick = record.dwBytes;
        if (record.dwLastSeen > record.dwFirstSeen) {
            const kv::DWORD seconds = (record.dwLastSeen - record.dwFirstSeen) / 1000u;
            if (seconds != 0 && view)
                SetNumber(row, kColAvgRate, record.dwBytes / seconds);
        }
        if (kept != i)
            m_rows[kept] = std::move(m_rows[i]);
        ++kept;
    }
    if (kept != m_rows.size()) {
        m_rows.resize(kept);
        ReindexFrom(firstRemoved);
    }
}

void CTrafficList::ClearFlows() {
    if (g_pTrafficView)
        g_pTrafficView->DeleteAllItems();
    m_rows.clear();
    m_index.clear();
}

void CTrafficList::RemoveProtocol(kv::BYTE protocol) {
    ITrafficView* view = g_pTrafficView;
    std::size_t kept = 0;
    std::size_t firstRemoved = m_rows.size();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->key.bProto == protocol) {
            if (view)
                view->DeleteItem(static_cast<int>(kept));
            m_rows[i].reset();
            if (firstRemoved == m_rows.size())
                firstRemoved = kept;
            continue;
        }
        if (kept != i)
            m_rows[kept] = std::move(m_rows[i]);
        ++kept;
    }
    if (kept != m_rows.size()) {
        m_rows.resize(kept);
        ReindexFrom(firstRemoved);
    }
}

void CTrafficList::ReindexFrom(std::size_t first) {
    const int from = static_cast<int>(first);
    for (auto it = m_index.begin(); it != m_index.end();) {
        if (it->second >= from)
            it = m_index.erase(it);
        else
            ++it;
    }
    for (std::size_t i = first; i < m_rows.size(); ++i)
        m_index.try_emplace(m_rows[i]->key, static_cast<int>(i));
}
