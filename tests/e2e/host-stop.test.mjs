// Stopping quorvel-page-host while a call still waits on the service: it takes no more connections,
// lets the call finish and answers it, and only then ends by itself, with code 0.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { closing } from './lib/closing.mjs';
import { hostBridge, hostIsWindows, hostSkipReason, startPageHost, untilShown } from './lib/host.mjs';
import { standInSkipReason, startStandIn } from './lib/stand-in.mjs';

const skip = hostSkipReason() ?? standInSkipReason();

// Whether the host at `url` still takes a connection and answers on it.
const takesConnections = (url) => fetch(url + '/').then((response) => response.arrayBuffer().then(() => true), () => false);

describe('stopping quorvel-page-host during a call', { skip: skip ?? false }, () => {
  // A Windows host is asked over its own channel only (lib/host.mjs says why).
  const ways = [['POST /_host/stop', 'request'], ...(hostIsWindows ? [] : [['SIGTERM', 'signal']])];
  for (const [name, how] of ways) {
    test(`asked by ${name}, it ends with code 0 once the call under way has been answered`, async () => {
      await closing(async (closer) => {
        const service = closer.add(await startStandIn(), (started) => started.stop());
        const host = closer.add(await startPageHost(undefined, {
          QUORVEL_API_URL: service.url,
          QUORVEL_SITE_URL: service.url + '/',
          QUORVEL_RECIPIENT: service.recipient,
        }), (started) => started.stop());
        // The sign-in's first request gets no answer until the service stops.
        await service.control('script', { path: '/v1/devices/start', fault: 'stall_before_headers' });
        const answers = [];
        const call = hostBridge(host.url, answers)('sign_in_start', {})
          .then(() => 'answered', (error) => `no answer: ${error.cause?.message ?? error.message}`);
        await untilShown(async () => (await service.requests()).some((r) => r.path === '/v1/devices/start'),
          'the call to reach the service');

        const stopping = await host.ask(how);
        if (how === 'request') assert.equal(stopping, 'stopped');
        await untilShown(async () => !(await takesConnections(host.url)), 'the host to stop taking connections');
        // The service's end ends the stall: the call fails there, and the host answers it so.
        assert.deepEqual(await service.stop(), { code: 0, signal: null });
        assert.equal(await call, 'answered');
        assert.deepEqual(answers.map((a) => [a.command, a.status]), [['sign_in_start', 400]]);
        assert.deepEqual(await host.stop(), { code: 0, signal: null });
      });
    });
  }
});
