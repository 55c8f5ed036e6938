#include "capture/traffic_list.h"

#include "platform/system_clock.h"

char g_szProtoNames[256][20] = {};

std::size_t FLOW_KEY_HASH::operator()(const FLOW_KEY&) const noexcept {
    return 0;
}

CTrafficList::CTrafficList() : m_pfnTick(&kv::GetTickCount) {}
CTrafficList::~CTrafficList() = default;
int CTrafficList::FindFlow() const {
    return -1;
}
void CTrafficList::AddFlow(kv::DWORD) {}
void CTrafficList::UpdateFlow(int, kv::DWORD) {}
void CTrafficList::ClearFlows() {}
void CTrafficList::RemoveProtocol(kv::BYTE) {}
void CTrafficList::AgeFlows() {}
const FLOW_RECORD* CTrafficList::GetFlow(int) const {
    return nullptr;
}
void CTrafficList::SetPortText(int, int, kv::WORD) {}
void CTrafficList::SetNumber(int, int, kv::DWORD) {}
void CTrafficList::ReindexFrom(std::size_t) {}
