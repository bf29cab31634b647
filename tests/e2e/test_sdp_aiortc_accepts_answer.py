"""aiortc 1.4 takes the answer we write to its own (older sctpmap form) offer, and reads from it
the transport parameters we put there."""
import asyncio
import os
import subprocess
import sys

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

TOOL = os.path.join(os.environ["CORVANE_BUILD_DIR"], "tests", "sdp_answer_tool")


async def main():
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    pc.createDataChannel("chat")
    await pc.setLocalDescription(await pc.createOffer())
    offer = pc.localDescription.sdp
    assert "DTLS/SCTP 5000" in offer and "a=sctpmap:5000" in offer, offer
    answer = subprocess.run([TOOL], input=offer, capture_output=True, text=True, check=True, timeout=30).stdout
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))

    assert pc.signalingState == "stable", pc.signalingState
    assert pc._sctpLegacySdp, "aiortc did not see the answer in its own legacy form"
    assert pc._RTCPeerConnection__sctpRemotePort == 5000
    assert pc._RTCPeerConnection__sctpRemoteCaps.maxMessageSize == 262144
    ice = pc._RTCPeerConnection__remoteIce[pc.sctp]
    assert (ice.usernameFragment, ice.password) == ("Tool", "ToolPasswordToolPasswd")
    dtls = pc._RTCPeerConnection__remoteDtls[pc.sctp]
    assert dtls.role == "client", dtls.role  # we answered a=setup:active
    assert [(f.algorithm, f.value) for f in dtls.fingerprints] == [("sha-256", ":".join(["5A"] * 32))]
    # Closing at once makes aiortc's connect task fail; that is not what is tested here.
    asyncio.get_running_loop().set_exception_handler(lambda loop, context: None)
    await pc.close()


if __name__ == "__main__":
    asyncio.run(asyncio.wait_for(main(), 60))
    print("ok")
    sys.exit(0)
