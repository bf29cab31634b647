"""The WebRTC stack against aiortc (1.4.0, the older SCTP SDP form) through the test driver."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import AiortcPeer, enter_private_netns  # noqa: E402

enter_private_netns()

import rtc_scenarios as scenarios  # noqa: E402
from rtc_driver import Checks  # noqa: E402

# In the order that spreads the long waits (consent running out, silence, lost STUN replies)
# over the shards ctest runs side by side.
checks = Checks()
checks.run("remote vanishes", lambda: scenarios.remote_vanishes(AiortcPeer))
checks.run("idle connection stays up", lambda: scenarios.idle_connection_stays_up(AiortcPeer))
checks.run("STUN replies lost", lambda: scenarios.consent_replies_lost(AiortcPeer))
checks.run("blocked sender released", lambda: scenarios.sender_released_when_remote_vanishes(AiortcPeer))
checks.run("exchange", lambda: scenarios.exchange(AiortcPeer))
checks.run("remote closes a channel", lambda: scenarios.remote_closes_channel(AiortcPeer))
checks.run("remote closes the connection", lambda: scenarios.remote_closes_connection(AiortcPeer))
# aiortc gives each consent check 0.5 s and no retransmission; our flood fills its receive queue
# and holds our answers behind it, past 0.5 s on a busy machine, so its consent would run out on
# its own timer. Consent itself is proven by the scenarios above.
checks.run("back-pressure", lambda: scenarios.back_pressure(lambda: AiortcPeer(keep_consent=True)))
checks.exit()
