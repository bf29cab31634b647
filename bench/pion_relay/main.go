// pion_relay: a minimal answering relay on Pion's WebRTC stack, for side-by-side benchmarks.
//
// The offer comes on stdin as one base64 line of the JSON {"type":"offer","sdp":...}; the answer
// goes to stdout the same way, once every candidate is gathered. Every datagram from the UDP
// service is sent once (or -copies times) on the remote peer's first data channel; every message
// on that channel goes to the service as one datagram. The run ends when the connection fails or
// closes.
package main

import (
	"bufio"
	"encoding/base64"
	"encoding/json"
	"flag"
	"fmt"
	"log"
	"net"
	"os"
	"sync"

	"github.com/pion/webrtc/v3"
)

func main() {
	address := flag.String("address", "127.0.0.1", "host of the local UDP service")
	port := flag.String("port", "", "port of the local UDP service")
	maxBuffered := flag.Uint64("max-buffered", 0,
		"drop a datagram while the channel holds more than this many bytes unsent (0: never)")
	copies := flag.Int("copies", 1, "send every datagram this many times on the channel")
	flag.Parse()
	if *port == "" {
		log.Fatal("pion_relay: -port is required")
	}
	conn, err := net.Dial("udp", net.JoinHostPort(*address, *port))
	if err != nil {
		log.Fatalf("pion_relay: %v", err)
	}

	line, err := bufio.NewReaderSize(os.Stdin, 1<<20).ReadString('\n')
	if err != nil && line == "" {
		log.Fatalf("pion_relay: reading the offer: %v", err)
	}
	raw, err := base64.StdEncoding.DecodeString(trim(line))
	if err != nil {
		log.Fatalf("pion_relay: offer is not base64: %v", err)
	}
	var offer webrtc.SessionDescription
	if err := json.Unmarshal(raw, &offer); err != nil {
		log.Fatalf("pion_relay: offer is not a description: %v", err)
	}

	pc, err := webrtc.NewPeerConnection(webrtc.Configuration{})
	if err != nil {
		log.Fatalf("pion_relay: %v", err)
	}
	done := make(chan struct{})
	var doneOnce sync.Once
	pc.OnConnectionStateChange(func(s webrtc.PeerConnectionState) {
		log.Printf("pion_relay: connection %s", s)
		if s == webrtc.PeerConnectionStateFailed || s == webrtc.PeerConnectionStateClosed ||
			s == webrtc.PeerConnectionStateDisconnected {
			doneOnce.Do(func() { close(done) })
		}
	})

	var relayOnce sync.Once
	pc.OnDataChannel(func(dc *webrtc.DataChannel) {
		relayOnce.Do(func() {
			dc.OnOpen(func() {
				log.Printf("pion_relay: channel %q open", dc.Label())
				go toChannel(conn, dc, *maxBuffered, *copies)
			})
			dc.OnMessage(func(m webrtc.DataChannelMessage) {
				if _, err := conn.Write(m.Data); err != nil {
					log.Printf("pion_relay: UDP write: %v", err)
				}
			})
		})
	})

	if err := pc.SetRemoteDescription(offer); err != nil {
		log.Fatalf("pion_relay: remote description: %v", err)
	}
	answer, err := pc.CreateAnswer(nil)
	if err != nil {
		log.Fatalf("pion_relay: %v", err)
	}
	gathered := webrtc.GatheringCompletePromise(pc)
	if err := pc.SetLocalDescription(answer); err != nil {
		log.Fatalf("pion_relay: local description: %v", err)
	}
	<-gathered
	encoded, err := json.Marshal(pc.LocalDescription())
	if err != nil {
		log.Fatalf("pion_relay: %v", err)
	}
	fmt.Println(base64.StdEncoding.EncodeToString(encoded))

	<-done
	_ = pc.Close()
}

// toChannel forwards each datagram of the UDP service `copies` times; Send copies the payload.
func toChannel(conn net.Conn, dc *webrtc.DataChannel, maxBuffered uint64, copies int) {
	buf := make([]byte, 65536)
	dropped := 0
	for {
		n, err := conn.Read(buf)
		if err != nil {
			// A refused port (no service yet) reports here; the socket stays usable.
			if ne, ok := err.(net.Error); ok && ne.Timeout() {
				continue
			}
			if dc.ReadyState() == webrtc.DataChannelStateClosed {
				return
			}
			continue
		}
		if maxBuffered > 0 && dc.BufferedAmount() > maxBuffered {
			dropped++
			continue
		}
		for i := 0; i < copies; i++ {
			if err := dc.Send(buf[:n]); err != nil {
				log.Printf("pion_relay: channel send: %v (after %d dropped)", err, dropped)
				return
			}
		}
	}
}

func trim(s string) string {
	for len(s) > 0 && (s[len(s)-1] == '\n' || s[len(s)-1] == '\r') {
		s = s[:len(s)-1]
	}
	return s
}
