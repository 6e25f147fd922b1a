// Asks the app's feature-flag SDK for the names of its Local Storage items:
// the stable-ID item of a client key, and the cached-evaluation items of the
// four user identities that the app may use for a stable ID.
//   node statsig_keys.js CLIENT_KEY STABLE_ID  ->  one JSON object on stdout
const { _getStorageKey } = require('@statsig/client-core');

const [clientKey, stableId] = process.argv.slice(2);
if (!clientKey || !stableId) {
  console.error('usage: node statsig_keys.js CLIENT_KEY STABLE_ID');
  process.exit(2);
}

const users = [];
for (const userID of ['', `ua-${stableId}`]) {
  users.push({ userID, customIDs: { source_surface_stable_id: stableId, stableID: stableId } });
  users.push({ userID, customIDs: { stableID: stableId } });
}

process.stdout.write(JSON.stringify({
  stableIdItem: `statsig.stable_id.${_getStorageKey(clientKey)}`,
  stableIdValue: JSON.stringify(stableId),
  cachedEvaluationItems: users.map((user) => `statsig.cached.evaluations.${_getStorageKey(clientKey, user)}`),
}) + '\n');
