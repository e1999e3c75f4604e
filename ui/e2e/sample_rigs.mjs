// Four sample rigs the 3D view is checked against: a mid tower with an all-in-one cooler, a custom
// loop with a reservoir, a push-pull radiator, and a pillarless dual-chamber case.
const CPU_FAN = '/lpc/nct6701d/0/control/0';
const SYS_FAN = '/lpc/nct6701d/0/control/2';

export const SAMPLE_RIGS = {
  'mid-aio': {
    version: 1, towerSize: 'mid',
    loops: [{ id: 'L1', kind: 'aio' }],
    pumps: [{ id: 'p1', loopId: 'L1', kind: 'aio', channelId: CPU_FAN }],
    zones: [
      { id: 'front', enabled: true, fanCount: 3, defaultChannelId: SYS_FAN },
      { id: 'top', enabled: true, fanCount: 2, defaultChannelId: CPU_FAN, content: { type: 'radiator', radiator: { size: 240, loopId: 'L1' } } },
      { id: 'rear', enabled: true, fanCount: 1, defaultChannelId: SYS_FAN },
    ],
  },
  'custom-loop': {
    version: 1, towerSize: 'full',
    loops: [{ id: 'W', kind: 'custom' }],
    pumps: [{ id: 'd5', loopId: 'W', kind: 'custom', heightRank: 1, channelId: CPU_FAN }],
    reservoirs: [{ id: 'res', loopId: 'W', heightRank: 2 }],
    zones: [
      { id: 'front', enabled: true, fanCount: 3, defaultChannelId: SYS_FAN, content: { type: 'radiator', radiator: { size: 360, loopId: 'W', depth: 'thick' } } },
      { id: 'top', enabled: true, fanCount: 3, defaultChannelId: SYS_FAN },
      { id: 'rear', enabled: true, fanCount: 1, defaultChannelId: SYS_FAN },
    ],
  },
  'push-pull': {
    version: 1, towerSize: 'mid',
    loops: [{ id: 'L1', kind: 'aio' }],
    pumps: [{ id: 'p1', loopId: 'L1', kind: 'aio', channelId: CPU_FAN }],
    zones: [
      { id: 'front', enabled: true, fanCount: 3, defaultChannelId: CPU_FAN, pullChannelId: SYS_FAN, content: { type: 'radiator', radiator: { size: 360, loopId: 'L1', config: 'push-pull' } } },
      { id: 'rear', enabled: true, fanCount: 1, defaultChannelId: SYS_FAN },
    ],
  },
  pillarless: {
    version: 1, towerSize: 'mid',
    case: { modelId: 'o11-evo-xl', glass: { auto: false, window: true, tray: false, front: true, top: false, pillarless: true }, dualChamber: true },
    zones: [
      { id: 'side-front', enabled: true, fanCount: 3, defaultChannelId: SYS_FAN },
      { id: 'bottom', enabled: true, fanCount: 3, defaultChannelId: SYS_FAN },
      { id: 'top', enabled: true, fanCount: 3, defaultChannelId: CPU_FAN },
      { id: 'rear', enabled: true, fanCount: 1 },
    ],
  },
};
